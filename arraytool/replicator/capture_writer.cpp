/*
 * Builds comment, key-value and number lines as text; each passes through writeLine, and numbers
 * take the key-value form first.
 */
#include "replicator/capture_writer.h"

void PxIniWriter::writeComment(const std::string &text) { writeLine(std::string(CommentMark) + Blank + text); }

void PxIniWriter::writeKeyValue(const std::string &key, const std::string &value) {
  writeLine(key + Separator + Blank + value);
}

void PxIniWriter::writeKeyNumber(const std::string &key, std::uint32_t number) {
  writeKeyValue(key, std::to_string(number));
}
