// The result codes the library hands to the host.
//
// The operations keep returning their plain 32-bit integers (the binary
// interface is fixed); these names are for comparing those integers.  The
// values never change.  docs/host-guide.md lists which operation returns
// which code, and what each one means there.
#ifndef LORVAN_RESULT_CODES_H_
#define LORVAN_RESULT_CODES_H_

#include <cstdint>

enum LvResult : int32_t {
  kLvOk = 0,  // done; for a submission also held, folded, queued or switched off

  // Refusals of the extension operations.
  kLvExtensionClosed = 1,  // the extension is not open; nothing written
  kLvNameMissing = 2,      // the extension name is null or empty
  kLvNameTooLong = 3,      // the extension name is longer than 260 characters
  kLvNullArgument = 4,     // a required argument is null or unusable
  kLvNameTaken = 5,        // an extension of that name is already in the map
  kLvNotInMap = 6,         // no extension of that name, or a position outside the map
  kLvHexIncomplete = 7,    // the hexadecimal text could not be extended
  kLvAllRead = 8,          // every entry of the extension has been read

  // Failures.
  kLvFailed = -1,                // buffer too small, a line that cannot be read, a failed write
  kLvRecordUnreadable = -101,    // a record's length or time cannot be read where it should be
  kLvNoRoom = -102,              // the record or entry can never fit, or finds no room now
  kLvBadKind = -103,             // a log kind the operation does not accept
  kLvNotLive = -104,             // the record number is not live; an extension read failed
  kLvSizeTooSmall = -105,        // a maximum size below 73 bytes
  kLvNoScratchFile = -106,       // the scratch file of a rewrite cannot be made
  kLvOutOfRange = -107,          // a Packet record number not live; a slot past the last
  kLvNoFile = -108,              // the log kind has no open file
  kLvNoSlot = -109,              // no packet queue slot, no extension map, hex output too small
  kLvExtensionNotCreated = -110, // an extension cannot be created or added to the map
  kLvNoExtensionMap = -111,      // there is no extension map, or the out pointer is null
  kLvExtensionUnreadable = -112, // the extension is not open, or the buffer or size is null
  kLvNullBuffer = -113,          // a required buffer is null
};

#endif  // LORVAN_RESULT_CODES_H_
