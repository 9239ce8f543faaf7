// The machine's files: snapshots, tapes and ROM images read and written through the platform's
// whole-file functions and handed to the core as buffers. Every failure is shown to the user
// through the machine's host (machine_notice), in the words the platform and the core give it.
#pragma once

#include "core/machine.h"
#include "libzxf/pok.h"
#include "libzxf/tape.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int HOST_PATH_SIZE = 1024;
// The program's folder (Roms/, Tapes/, and the last place ROM images are looked for): set once
// as the program starts.
extern char program_folder[HOST_PATH_SIZE];

// Reads the whole file (its path's case resolved in place), or says why not. 0 or 1.
int file_load_reported(machine &zx, char *path, std::vector<uint8_t> &data);
// Writes the whole file so that the previous one survives a failure, or says why not. 0 or 1.
int file_save_reported(machine &zx, const char *path, const uint8_t *data, size_t size);

// Loads the snapshot file: 0, or non-zero with the reason reported; a file that cannot be read
// leaves the machine as it was.
int snapshot_load(machine &zx, char *path);
// Saves the machine as an SZX file when the name ends in ".szx", else a Z80 file. The previous
// file survives a failed save. 0, 1 or a libzxf_error.
int snapshot_save(machine &zx, const char *path);
// Puts the tape file in the deck: TAP, TZX, PZX or CSW; a sound recording of a cassette (WAV,
// FLAC, Ogg Vorbis, MP3) when the name ends so, as one CSW recording block of its edges. 0; 1
// for a file that could not be read; a libzxf_error from the readers. The deck keeps its tape
// on any failure.
int tape_insert(machine &zx, char *path);
// Writes the deck's tape as a TZX file, or as a WAV recording of its signal when the name ends
// in ".wav"; the previous file survives a failure. 0, 1 or a libzxf_error, reported.
int tape_store(machine &zx, const char *path);
// Reads a POKE file into `pokes` (untouched on a failure): 0, or 1 with the reason reported
// (the file cannot be read, or the line that breaks the format).
int pok_load(machine &zx, char *path, libzxf_pokes &pokes);
// Reads a sound recording of a cassette (its path's case resolved in place) into the empty
// `tape`, as tape_insert does: 0, else nonzero with the reason reported (`tape` stays empty).
int audio_tape_read(machine &zx, char *path, libzxf_tape &tape);
// The deck's tape as a WAV recording: 44.1 kHz 16-bit mono, its signal from the first block to
// the end as a square wave. The previous file survives a failure; empty, or why it failed.
std::string tape_store_wav(machine &zx, const char *path);
// The name ends in ".wav", in any case.
bool is_wav_name(const std::string &name);

// Where the free replacement ROM images live when no ROM of the given name is found.
extern const char *machine_free_rom_folder;
// The ROM images of a model, as machine_list_init asks for them: each name is looked for as
// given, in roms/, in the program folder and its roms/ subfolder (each without regard to case),
// and last as the free replacement. A ROM found nowhere is said on stderr ("couldn't find ROM
// `48.rom'"), one that cannot be read or has the wrong length in a notice. 0 or 1.
int machine_rom_files(machine &zx, machine_model *m);
