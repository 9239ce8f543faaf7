#include "core/recording.h"

#include "libzxf/rzx.h"
#include "tests/support/assemble.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/rzx_fixtures.h"

#include <cstring>
#include <vector>

namespace {

// Takes the frame interrupt (IM 1, the ROM's handler reading the keyboard too), stores what
// port 0xFE gives, loads R with it (R jumps: the fetch count must not), waits a loop as long
// as the byte says, and halts for the next frame.
constexpr const char *PROGRAM = "        org 0x8000\n"
                                "        ld hl,0x9000\n"
                                "        im 1\n"
                                "        ei\n"
                                "loop:   ld a,0xFD\n"
                                "        in a,(0xFE)\n"
                                "        ld (hl),a\n"
                                "        inc hl\n"
                                "        ld r,a\n"
                                "        and 0x1F\n"
                                "        inc a\n"
                                "        ld b,a\n"
                                "wait:   djnz wait\n"
                                "        halt\n"
                                "        jr loop\n";

class Recording : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        place(zx, 0x8000, assemble(PROGRAM));
        zx.z80.pc = 0x8000;
        zx.z80.sp = 0x7F00;
    }
    void TearDown() override {
        recording_stop(zx);
        spectrum_key_up(zx, 'a');
        spectrum_key_up(zx, 's');
        MachineTest::TearDown();
    }

    // Runs whole frames through the recording, the A and S keys going down and up as it
    // goes, so that the port reads differ from frame to frame.
    static void run_frames(int frames, int seed) {
        for (int f = 0; f < frames; f++) {
            const int phase = (f + seed) % 7;
            (phase < 3 ? spectrum_key_down : spectrum_key_up)(zx, 'a');
            (phase == 4 ? spectrum_key_down : spectrum_key_up)(zx, 's');
            while (recording_run(zx) != run_end::frame_end) {
            }
        }
    }
};

struct saved_state {
    std::vector<uint8_t> ram;
    uint16_t pc, sp, hl;
    uint32_t tstates;
};

saved_state save() {
    return {std::vector<uint8_t>(&zx.ram[0][0], &zx.ram[0][0] + sizeof zx.ram), zx.z80.pc,
            zx.z80.sp, zx.z80.hl, zx.tstates};
}

void expect_state(const saved_state &s, const char *where) {
    EXPECT_TRUE(std::memcmp(s.ram.data(), zx.ram, s.ram.size()) == 0) << where;
    EXPECT_EQ(zx.z80.pc, s.pc) << where;
    EXPECT_EQ(zx.z80.sp, s.sp) << where;
    EXPECT_EQ(zx.z80.hl, s.hl) << where;
    EXPECT_EQ(zx.tstates, s.tstates) << where;
}

// Recorded with a bookmark and a rollback to it, then played on the machine started afresh:
// the playback meets every frame's fetch count and port reads (the interrupts' acknowledges
// and the LD R,A jumps counted as the format says) and ends where the recording did, with the
// keys pressed during the playback not read.
TEST_F(Recording, BookmarkRollbackAndPlaybackMeetTheRecording) {
    run_frames(1, 0);
    ASSERT_EQ(recording_start(zx, "test.rzx"), 0);
    EXPECT_EQ(recording_status(zx), "Recording 0");
    run_frames(50, 0);
    ASSERT_TRUE(recording_bookmark(zx));
    run_frames(1, 50); // the bookmark is made at this frame's end
    const saved_state at_bookmark = save();
    run_frames(30, 3);
    EXPECT_EQ(recording_status(zx), "Recording 81");
    ASSERT_EQ(recording_rollback(zx), 0);
    expect_state(at_bookmark, "rolled back");
    EXPECT_EQ(recording_status(zx), "Recording 51");
    run_frames(40, 5);
    const saved_state at_end = save();
    const uint16_t stored = static_cast<uint16_t>(zx.z80.hl - 0x9000);
    ASSERT_GT(stored, 80); // a byte a frame, and more in the frames of the ROM's handler

    uint8_t *file = nullptr;
    size_t length = 0;
    ASSERT_EQ(recording_finish(zx, &file, &length), ZXF_OK);
    EXPECT_FALSE(recording_recording(zx));
    const std::vector<uint8_t> bytes(file, file + length);
    libzxf_free(file);
    libzxf_rzx rzx;
    ASSERT_EQ(libzxf_rzx_read(bytes.data(), bytes.size(), &rzx), ZXF_OK);
    std::vector<uint8_t> ids;
    for (const libzxf_rzx_block &b : rzx.blocks) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<uint8_t>{0x10, 0x30, 0x80, 0x30, 0x80}));
    ASSERT_EQ(rzx.inputs.size(), 2u);
    EXPECT_EQ(rzx.inputs[0].frames.size(), 51u);
    EXPECT_EQ(rzx.inputs[1].frames.size(), 40u);

    // Afresh: another program in memory, which the recording's snapshot replaces.
    headless_core_stop(zx);
    std::memset(zx.ram, 0, sizeof zx.ram);
    ASSERT_EQ(headless_core_start(zx), 0);
    ASSERT_EQ(recording_play(zx, "test.rzx", bytes.data(), bytes.size()), 0);
    EXPECT_EQ(recording_status(zx), "Playing 0/91");
    spectrum_key_down(zx, 's'); // not read while playing
    for (int f = 0; f < 91; f++) {
        ASSERT_TRUE(recording_playing(zx))
            << "frame " << f + 1 << ": " << zx.recording->out_of_step;
        while (recording_run(zx) != run_end::frame_end) {
        }
    }
    EXPECT_TRUE(zx.recording->finished);
    EXPECT_EQ(zx.recording->out_of_step, "");
    expect_state(at_end, "played");
}

// One instruction at a time, as a debugger or a key watch runs it, the recording counts the
// same: a frame recorded by steps plays back by runs, and the other way round.
TEST_F(Recording, StepsAndRunsCountAlike) {
    for (bool record_by_steps : {true, false}) {
        SCOPED_TRACE(record_by_steps ? "recorded by steps" : "played by steps");
        run_frames(1, 0);
        const saved_state start = save();
        ASSERT_EQ(recording_start(zx, "steps.rzx"), 0);
        for (int f = 0; f < 5; f++) {
            (f % 2 ? spectrum_key_down : spectrum_key_up)(zx, 'a');
            if (record_by_steps)
                while (recording_step(zx) != run_end::frame_end) {
                }
            else
                while (recording_run(zx) != run_end::frame_end) {
                }
        }
        const saved_state end = save();
        uint8_t *file = nullptr;
        size_t length = 0;
        ASSERT_EQ(recording_finish(zx, &file, &length), ZXF_OK);
        ASSERT_EQ(recording_play(zx, "steps.rzx", file, length), 0);
        libzxf_free(file);
        expect_state(start, "the recording's start");
        for (int f = 0; f < 5; f++) {
            ASSERT_TRUE(recording_playing(zx)) << f << ": " << zx.recording->out_of_step;
            if (record_by_steps)
                while (recording_run(zx) != run_end::frame_end) {
                }
            else
                while (recording_step(zx) != run_end::frame_end) {
                }
        }
        EXPECT_EQ(zx.recording->out_of_step, "");
        expect_state(end, "played");
        recording_stop(zx);
    }
}

// A recording written from the format's layout, with no snapshot (it plays from the machine as
// it is), for a program that loads R in its loop and takes IM 2 interrupts: each frame ends
// after the fetches the recording gives, the acknowledge not counted and R's jumps not
// mistaken for fetches.
TEST_F(Recording, EncodedFetchCountsSkipTheAcknowledgeAndLoadsOfR) {
    const assembled code = assemble_with_labels("        org 0x8000\n"
                                                "        ld hl,0x9300\n" // 1 fetch
                                                "        ld a,0x90\n"    // 1
                                                "        ld i,a\n"       // 2
                                                "        im 2\n"         // 2
                                                "        ei\n"           // 1
                                                "loop:   in a,(0x1F)\n"  // 1
                                                "        ld (hl),a\n"    // 1
                                                "        inc hl\n"       // 1
                                                "        ld r,a\n"       // 2
                                                "        jr loop\n"      // 1
                                                "        org 0x9200\n"
                                                "handler: ei\n"   // 1
                                                "        ret\n"); // 1
    place(zx, 0x8000, std::vector<uint8_t>(code.bytes.begin(), code.bytes.begin() + 18));
    place(zx, 0x9200, {0xFB, 0xC9});
    place(zx, 0x90FF, {0x00, 0x92}); // the IM 2 vector
    zx.z80.pc = 0x8000;
    zx.z80.iff1 = zx.z80.iff2 = 0;
    rzx_builder b;
    b.input(zx.tstates, {{7 + 6 * 2, {0xA1, 0xA2}}, {2 + 6, {0xA3}}, {2 + 6 * 2, {0xA4, 0xA5}}},
            true);
    ASSERT_EQ(recording_play(zx, "encoded.rzx", b.bytes.data(), b.bytes.size()), 0);
    for (int f = 0; f < 3; f++) {
        ASSERT_TRUE(recording_playing(zx)) << f << ": " << zx.recording->out_of_step;
        while (recording_run(zx) != run_end::frame_end) {
        }
    }
    EXPECT_EQ(zx.recording->out_of_step, "");
    EXPECT_TRUE(zx.recording->finished);
    for (int i = 0; i < 5; i++) EXPECT_EQ(mem_read(zx, 0x9300 + i), 0xA1 + i) << i;
    // The last frame ended after the loop's JR, where the interrupt came in: the handler's EI
    // is next, the loop's address on the stack.
    EXPECT_EQ(zx.z80.hl, 0x9305);
    EXPECT_EQ(zx.z80.pc, 0x9200);
    EXPECT_EQ(mem_read(zx, zx.z80.sp) | mem_read(zx, zx.z80.sp + 1) << 8, code.labels.at("loop"));
}

} // namespace

namespace {

TEST_F(Recording, RecordingAfterAPlaybackEnded) {
    std::vector<rzx_test_frame> frames(10, {100, {}});
    place(zx, 0x8000, {0x3E, 0x02, 0xD3, 0xFE, 0x18, 0xFE});
    zx.z80.pc = 0x8000;
    zx.z80.iff1 = zx.z80.iff2 = 0;
    rzx_builder b;
    b.input(0, frames, true);
    ASSERT_EQ(recording_play(zx, "short.rzx", b.bytes.data(), b.bytes.size()), 0);
    for (int f = 0; f < 10; f++)
        while (recording_run(zx) != run_end::frame_end) {
        }
    ASSERT_TRUE(zx.recording->finished);
    for (int f = 0; f < 3; f++)
        while (recording_run(zx) != run_end::frame_end) {
        }
    ASSERT_EQ(recording_start(zx, "after.rzx"), 0);
    for (int f = 0; f < 3; f++) {
        int runs = 0;
        while (recording_run(zx) != run_end::frame_end) ASSERT_LT(++runs, 1000) << f;
    }
    EXPECT_EQ(recording_status(zx), "Recording 3");
}

} // namespace

namespace {

// A state given from outside while recording (a snapshot loaded, a reset) goes into the file as
// a snapshot block, so that the playback takes it too; a playback given one stops.
TEST_F(Recording, NewStateFromOutsideIsASnapshotBlockOrEndsThePlayback) {
    run_frames(1, 0);
    ASSERT_EQ(recording_start(zx, "replaced.rzx"), 0);
    run_frames(5, 0);
    zx.z80.pc = 0x8000; // the program from its start, as a loaded snapshot would put it
    zx.z80.hl = 0;
    std::memset(zx.ram[2], 0, RAM_PAGE_SIZE);
    recording_machine_replaced(zx);
    run_frames(5, 2);
    const saved_state at_end = save();
    uint8_t *file = nullptr;
    size_t length = 0;
    ASSERT_EQ(recording_finish(zx, &file, &length), ZXF_OK);
    const std::vector<uint8_t> bytes(file, file + length);
    libzxf_free(file);
    libzxf_rzx rzx;
    ASSERT_EQ(libzxf_rzx_read(bytes.data(), bytes.size(), &rzx), ZXF_OK);
    EXPECT_EQ(rzx.snapshots.size(), 2u);

    ASSERT_EQ(recording_play(zx, "replaced.rzx", bytes.data(), bytes.size()), 0);
    for (int f = 0; f < 10; f++) {
        ASSERT_TRUE(recording_playing(zx)) << f << ": " << zx.recording->out_of_step;
        while (recording_run(zx) != run_end::frame_end) {
        }
    }
    expect_state(at_end, "played");

    ASSERT_EQ(recording_play(zx, "replaced.rzx", bytes.data(), bytes.size()), 0);
    run_frames(2, 0);
    recording_machine_replaced(zx);
    EXPECT_FALSE(recording_playing(zx));
    EXPECT_NE(headless.notices.back().find("the playback stops at frame 3"), std::string::npos)
        << headless.notices.back();
}

} // namespace
