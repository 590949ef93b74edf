// SPCM.h - the sample bank: its layout in the ROM image, its setup, and the image of audio RAM.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bank/bankfacts.h"
#include "common/verdict.h"
#include "platform/platform.h"

// 1 when the presence tag occurs in the image behind the copier header, else 0.
int SPCMCheckPresence();
// Builds a fresh bank at bankOffset and points the game at it. 1 when built; 0 for
// bankOffset 0 or any offset outside the limits of a bank (nothing is written then).
int SPCMSetupROM(int bankOffset);
// How many of the 32,768 bytes at bankOffset hold data: 0 when the bank is vacant (every byte
// 0x00, or every byte 0xFF), else the count of bytes that differ from the commoner of the two.
// *ratsTag, when given, tells whether a RATS tag ("STAR", a size and its complement) starts
// among them. An offset whose bank does not lie inside the image counts as vacant.
uint32_t SPCMBankDataBytes(int bankOffset, bool* ratsTag);
// The facts about an occupied bank at bankOffset, as one sentence in buf of size bytes: its
// place, the count of bytes that hold data and whether a RATS tag lies there.
void SPCMBankOccupiedText(int bankOffset, uint32_t dataBytes, bool ratsTag, char* buf,
                          size_t size);

// The bank's first byte in the ROM file: 8 bytes before the first upload block, where the
// bank pointer points. Read from the pointer in the image.
uint32_t SPCMBankOffset();
// The same byte as a LoROM address ($BB:AAAA).
uint32_t SPCMBankAddress();

// Loads the directory, sample area and counter of the bank the pointer names.
// 0 loaded; 1 refused, with one "Error" box owned by owner, and no audio-RAM image left: the
// bank lies outside the image, its fields cover the bank pointer's bytes, its counter exceeds
// 32,482, or a used slot starts below $8100 or above the end of the used data.
int SPCMReadIn(PlatWindow owner);
// The same load, with no box: done, or the refusal and its message.
Verdict SPCMLoad();
// Copies the audio-RAM image and the counter back into the bank inside the ROM image.
void SPCMStore();
// SPCMStore, then writes the whole ROM image over the held file (FileOut's result).
int SPCMSave();
int SPCMFetchStart(int slot);   // slot 0-63: start address, unsigned 16-bit
int SPCMFetchLoop(int slot);    // slot 0-63: loop address, unsigned 16-bit
int SPCMGetFree();              // free bytes at the top of the sample area
int SPCMGetSampleSize(int slot);  // bytes of the slot's sample extent; 0 for an unused slot
int SPCMDeleteSample(int slot);   // removes the sample, closes the gap; bytes freed (0: unused)
// The slot's sample inside the audio-RAM image, *size bytes of it (SPCMGetSampleSize); null
// when there is no image or the start and size reach outside $8000-$FFFF (start 0 included).
const uint8_t* SPCMGetSampleData(int slot, uint16_t* size);
// The slot's stored stream, as SPCMGetSampleData gives its extent: the extent up to and
// including its first END block, or the extent's whole blocks when none has END. Bytes behind
// it up to the next start are never played.
const uint8_t* SPCMGetStream(int slot, uint16_t* size);
// Previews the slot's sample at pitch through the encoder bridge (BRRPlay); a sample that lies
// outside audio RAM gets a box instead.
void SPCMPlay(int slot, uint16_t pitch);

// Places n encoded bytes at the end of the used data in slot, with the loop loopOffset
// bytes behind the start. 0 done; 1 refused with nothing changed: no audio-RAM image, a slot
// outside 0-63, or n larger than the free space.
int SPCMInsertBytes(int slot, const uint8_t* bytes, uint32_t n, uint32_t loopOffset);
// Encodes wavPath through the bridge (looped at loopSample, 0 = no loop) and returns all of
// temp.brr in a new block (caller frees with free()), or null after a box when the run failed,
// the encoding does not fit the free space, or temp.brr cannot be read. When length is given
// it receives the block's length.
uint8_t* BRREncode(const char* wavPath, PlatWindow owner, int loopSample,
                   uint32_t* length = nullptr);
// Points slot at the sample of the used slot other: its start and loop, no byte moved.
// 0 done; 1 refused with nothing changed: no audio-RAM image, a slot outside 0-63, slot equal
// to other, or other unused.
int SPCMShareSample(int slot, int other);
// Clears the entry of slot, whose start another used slot shares, and leaves the bytes to
// that slot. 0 done; 1 refused with nothing changed: no other slot shares the start.
int SPCMUnlinkSample(int slot);
// Asks for a WAV file, encodes it and inserts it unlooped. 0 inserted, 1 cancelled/refused.
int SPCMInsertSample(int slot, PlatWindow owner);
// Encodes wavPath looped at loopSample and inserts it. 0 inserted, 1 refused.
int SPCMInsertLP(const char* wavPath, PlatWindow owner, int slot, int loopSample,
                 uint32_t loopOffset);

uint8_t** SPCMGetPPtr();   // location of the ROM image pointer, for FileIn
uint8_t* SPCMGetPtr();     // the ROM image
uint8_t* SPCMGetSPCPtr();  // the audio-RAM image ($8000-$FFFF), null before a read-in
