// Tapes as sound through vexil-run: a tape stored as a WAV recording of its signal, that
// recording turned into the files a person digitising a cassette would have (8-bit with a DC
// offset and the polarity inverted, FLAC, Ogg Vorbis, MP3), and each loaded back through the
// ROM's loader, or a turbo loader's, and run.
#include "tests/support/run_tool.h"
#include "tests/support/tape_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string vexil_run(const temp_folder &home, const std::string &arguments) {
    return std::string(VEXIL_RUN) + " --home " + shell_quote(home.path()) + " " + arguments;
}

bool have_tool(const std::string &name) {
    return run_command("command -v " + name + " >/dev/null 2>&1").status == 0;
}

void write_bytes(const std::string &path, const tape_bytes &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

uint32_t u32_at(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// The recordings made from `wav` (our own 44.1 kHz 16-bit store) by the tools a person uses,
// each with the command that makes it; a tool that is missing is named in `missing`.
struct recording_kind {
    const char *name;
    const char *tool;
    const char *command; // %1 the source WAV, %2 the target
};
constexpr recording_kind RECORDINGS[] = {
    {"as stored.wav", nullptr, nullptr},
    {"8-bit 22.05 kHz, DC offset, inverted.wav", "sox",
     "sox %1 -r 22050 -b 8 %2 vol -0.5 dcshift 0.3"},
    {"lossless.flac", "flac", "flac -s -f -o %2 %1"},
    {"vorbis.ogg", "oggenc", "oggenc -Q -o %2 %1"},
    {"layer 3.mp3", "lame", "lame --quiet %1 %2"},
};

std::string with_files(std::string command, const std::string &from, const std::string &to) {
    command.replace(command.find("%1"), 2, shell_quote(from));
    command.replace(command.find("%2"), 2, shell_quote(to));
    return command;
}

// Stores `tape` as WAV with vexil-run, checks the WAV's format, and makes every recording of
// it: their paths, or a message naming the tools missing.
std::vector<std::string> make_recordings(const temp_folder &home, const std::string &tape,
                                         std::string &missing) {
    const std::string wav = home / RECORDINGS[0].name;
    tool_result r = run_command(vexil_run(
        home, "--tape " + shell_quote(tape) + " --frames 1 --store-tape " + shell_quote(wav)));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(wav);
    EXPECT_GT(bytes.size(), 44u);
    if (bytes.size() <= 44) return {};
    // RIFF/WAVE, PCM, mono, 44100 Hz, 16 bits; the data chunk's size is the rest of the file.
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 20) & 0xFFFF, 1u);
    EXPECT_EQ(u32_at(bytes, 20) >> 16, 1u);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    EXPECT_EQ(u32_at(bytes, 32) >> 16, 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
    std::vector<std::string> made = {wav};
    for (const recording_kind &k : RECORDINGS) {
        if (!k.tool) continue;
        if (!have_tool(k.tool)) {
            missing += std::string(" ") + k.tool;
            continue;
        }
        const std::string target = home / k.name;
        r = run_command(with_files(k.command, wav, target));
        EXPECT_EQ(r.status, 0) << k.command << ": " << r.err;
        made.push_back(target);
    }
    return made;
}

// A BASIC program from zmakebas: it loads from every recording through the ROM's loader (no
// trap takes a recording) and runs.
TEST(AudioTapes, BasicProgramLoadsFromEveryRecording) {
    temp_folder home;
    std::ofstream(home / "hello.bas") << "10 PRINT \"HELLO FROM CASSETTE\"\n20 GO TO 20\n";
    ASSERT_EQ(run_command("zmakebas -a 10 -o " + shell_quote(home / "hello.tap") + " " +
                          shell_quote(home / "hello.bas"))
                  .status,
              0);
    std::string missing;
    const std::vector<std::string> recordings = make_recordings(home, home / "hello.tap", missing);
    ASSERT_FALSE(recordings.empty());
    for (const std::string &path : recordings) {
        SCOPED_TRACE(path);
        // The tape is 9 seconds long: not loaded after 5, loaded after 12.
        for (int after : {250, 600}) {
            tool_result r = run_command(
                vexil_run(home, "--tape " + shell_quote(path) +
                                    " --frames 100 --keys 'load SS+p SS+p ENTER' --after " +
                                    std::to_string(after) + " --screen-text"));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("HELLO FROM CASSETTE") != std::string::npos, after == 600)
                << r.out;
        }
        tool_result info = run_command(vexil_run(home, "--tape-info " + shell_quote(path)));
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("sound recording, 1 blocks"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("  0  CSW Recording Block: "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("at 3500000 Hz, RLE, pause 0 ms, 9."), std::string::npos)
            << info.out;
    }
    if (!missing.empty()) GTEST_SKIP() << "not made, the tools missing:" << missing;
}

// A loader of its own, made by pasmo, reads a turbo block (TZX 0x11) at about one and a half
// times the ROM's speed: its own edge timing, so only the recording's pulse lengths count.
constexpr const char *TURBO_LOADER = R"(
        org 32768
start:  di
        ld ix,36864
        ld de,256
        call turboload
        ld a,4              ; green: loaded
        jr c,shown
        ld a,2              ; red: the signal was lost
shown:  out (254),a
forever: jr forever

; Waits for the EAR bit (6) to leave L's level, counting 45 T-state passes in B. Carry set on
; an edge (L then holds the new level), clear when B ran out.
waitedge: in a,(254)
        xor l
        and 64
        jr nz,flip
        inc b
        jr nz,waitedge
        and a
        ret
flip:   ld a,l
        xor 64
        ld l,a
        scf
        ret

; 256 pilot pulses in a row (1500 T: 31 passes), a short sync pulse and the second, then
; bits of two pulses each: 550 T (21 passes for the two) or 1100 T (45 passes).
turboload: in a,(254)
        and 64
        ld l,a
seek:   ld h,0
lead:   ld b,0
        call waitedge
        jr nc,seek
        ld a,b
        cp 22
        jr c,seek
        cp 40
        jr nc,seek
        inc h
        jr nz,lead
synced: ld b,0
        call waitedge
        jr nc,seek
        ld a,b
        cp 16
        jr nc,synced
        ld b,0
        call waitedge
        jr nc,lost
nextbyte: ld c,1
nextbit: ld b,0
        call waitedge
        jr nc,lost
        call waitedge
        jr nc,lost
        ld a,b
        cp 33
        ccf
        rl c
        jr nc,nextbit
        ld (ix+0),c
        inc ix
        dec de
        ld a,d
        or e
        jr nz,nextbyte
        scf
        ret
lost:   and a
        ret
        end start
)";

TEST(AudioTapes, TurboLoaderLoadsFromEveryRecording) {
    temp_folder home;
    std::ofstream(home / "loader.asm") << TURBO_LOADER;
    tool_result r = run_command("pasmo --tapbas " + shell_quote(home / "loader.asm") + " " +
                                shell_quote(home / "loader.tap"));
    ASSERT_EQ(r.status, 0) << r.err;
    tzx_builder tzx;
    const std::string tap = read_file(home / "loader.tap");
    for (const tape_bytes &record : tap_records(tape_bytes(tap.begin(), tap.end())))
        tzx.rom(record);
    tape_bytes data;
    std::string expected;
    for (int i = 0; i < 256; i++) {
        data.push_back(static_cast<uint8_t>(i * 37 + 11));
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", data.back());
        expected += hex;
    }
    tzx.u8(0x11).u16(1500).u16(500).u16(500).u16(550).u16(1100).u16(1000).u8(8).u16(1000);
    tzx.u24(static_cast<uint32_t>(data.size())).raw(data);
    write_bytes(home / "turbo.tzx", tzx.bytes);
    std::string missing;
    const std::vector<std::string> recordings = make_recordings(home, home / "turbo.tzx", missing);
    ASSERT_FALSE(recordings.empty());
    for (const std::string &path : recordings) {
        SCOPED_TRACE(path);
        r = run_command(vexil_run(home, "--tape " + shell_quote(path) +
                                            " --frames 100 --keys 'load SS+p SS+p ENTER' --after "
                                            "1300 --expect-border 4 --expect-memory 36864=" +
                                            expected));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    if (!missing.empty()) GTEST_SKIP() << "not made, the tools missing:" << missing;
}

// A file that is no sound, a missing one, a folder and a silent recording: each is refused with
// the reason, and the deck keeps no half of it.
TEST(AudioTapes, BadRecordingsAreRefusedWithTheReason) {
    temp_folder home;
    write_file(home / "noise.mp3", std::string(3000, '\x55'));
    write_file(home / "text.wav", "RIFF this is not a sound");
    run_command("mkdir " + shell_quote(home / "folder.ogg"));
    // A second of silence, as a 16-bit WAV.
    std::string silence = "RIFF";
    auto u32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
    };
    u32(silence, 36 + 88200);
    silence += "WAVEfmt ";
    u32(silence, 16);
    u32(silence, 1 | 1 << 16);
    u32(silence, 44100);
    u32(silence, 88200);
    u32(silence, 2 | 16 << 16);
    silence += "data";
    u32(silence, 88200);
    silence += std::string(88200, '\0');
    write_file(home / "silence.wav", silence);
    struct {
        const char *file;
        const char *says;
    } cases[] = {
        {"noise.mp3", "noise.mp3: not a sound file this program reads"},
        {"text.wav", "text.wav: not a sound file this program reads"},
        {"missing.flac", "missing.flac: cannot open it: No such file or directory"},
        {"folder.ogg", "folder.ogg: cannot open it: it is a folder"},
        {"silence.wav", "silence.wav: corrupt data: no tape signal in the recording's 1.0 seconds"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        for (const char *option : {"--tape ", "--tape-info "}) {
            tool_result r = run_command(vexil_run(home, option + shell_quote(home / c.file)));
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
}

// Storing as WAV with no tape in the deck says so, and a failed store leaves the file there.
TEST(AudioTapes, FailedWavStoreKeepsThePreviousFile) {
    temp_folder home;
    write_file(home / "kept.wav", "the previous file");
    tool_result r =
        run_command(vexil_run(home, "--frames 1 --store-tape " + shell_quote(home / "kept.wav")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kept.wav: there is no tape in the deck"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(home / "kept.wav"), "the previous file");
    // A tape that plays for ever: the WAV would never end.
    tzx_builder tzx;
    tzx.pure_tone(2168, 100).jump(-1);
    write_bytes(home / "forever.tzx", tzx.bytes);
    r = run_command(vexil_run(home, "--tape " + shell_quote(home / "forever.tzx") +
                                        " --frames 1 --store-tape " +
                                        shell_quote(home / "kept.wav")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kept.wav: the tape cannot be played: the tape plays for more than"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(home / "kept.wav"), "the previous file");
    r = run_command("ls -A " + shell_quote(home.path()));
    EXPECT_EQ(r.out.find(".vexil-save-"), std::string::npos) << r.out;
}

} // namespace
