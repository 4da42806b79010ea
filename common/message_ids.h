// Every message the system shows is a string-table id: the engine reports
// ids, the front end turns them into (translated) texts. The table holds
// 100..136 and 150..155; the ids above it have no text and show nothing, but still count
// as a reported problem where the caller records one.
#pragma once

enum MessageId : int {
  MSG_SELECT_FOLDER = 100,
  MSG_EXTRACTING = 101,
  MSG_SKIPPING = 102,
  MSG_UNEXPECTED_END = 103,
  MSG_CORRUPT_HEADER = 104,
  MSG_CORRUPT_COMMENT_HEADER = 105,
  MSG_CORRUPT_COMMENT = 106,
  MSG_NOT_ENOUGH_MEMORY = 107,
  MSG_UNKNOWN_METHOD = 108,
  MSG_CANNOT_OPEN = 109,
  MSG_CANNOT_CREATE = 110,
  MSG_CANNOT_CREATE_FOLDER = 111,
  MSG_WRONG_PASSWORD_CRC = 112,
  MSG_CRC_FAILED = 113,
  MSG_PACKED_CRC_FAILED = 114,
  MSG_WRONG_PASSWORD = 115,
  MSG_WRITE_ERROR = 116,
  MSG_READ_ERROR = 117,
  MSG_CLOSE_ERROR = 118,
  MSG_VOLUME_MISSING = 119,
  MSG_NOT_VOLUME = 120,
  MSG_EXTRACTING_FROM = 121,
  MSG_NEXT_VOLUME = 123,
  MSG_CORRUPT_ARCHIVE_HEADER = 124,
  MSG_CLOSE = 125,
  MSG_ERROR = 126,
  MSG_ERRORS_SUMMARY = 127,
  MSG_BYTES = 128,
  MSG_MODIFIED_ON = 129,
  MSG_FOLDER_NOT_ACCESSIBLE = 130,
  MSG_FILES_NOT_CREATED = 131,
  MSG_FILES_CORRUPT = 132,
  MSG_ALL_FILES = 133,
  // A Delete command of the script that reaches beyond the destination.
  MSG_DELETE_REFUSED = 134,
  MSG_NOT_ENOUGH_SPACE = 135,
  // The summary of a run whose only failures are encrypted entries failing
  // their CRC: a wrong password, not a damaged download.
  MSG_PASSWORD_PROBABLY_WRONG = 136,

  // Without text in the table.
  MSG_SEEK_ERROR = 516,
  MSG_NOTHING_EXTRACTED = 835,
  MSG_SECURITY_FAILED = 1012,
  MSG_OUTPUT_IS_DEVICE = 1030,
  MSG_NAME_REPAIRED = 1110,
  MSG_SUB_HEADER_CRC = 1135,
  MSG_SUB_UNSUPPORTED = 1136,
  MSG_SUB_DATA_CRC = 1137,
};
