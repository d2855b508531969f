// A deployment packet as a sub-service receives it: the frame's seven header words and its data
// (refused as the transport refuses a frame whose length is out of range), then its items read
// as the sub-services read them: the install description, a registration answer and a walk over
// every item by its type word. The rest of the input is also read as the product-configuration
// tool's input file and as a typed value checked against a template.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "targets/scratch.h"

#include "config_input.h"
#include "vrk_packet.h"

using namespace zrv::deploy;

namespace {

uint32_t word(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void readItems(const Packet &p) {
  InstallDescription description;
  (void)parseInstallDescription(p, description);

  RegistrationRecord registration;
  (void)readRegistrationRecord(p, registration);

  ItemReader walk(p);
  for (int i = 0; i < 4096 && walk.ok() && !walk.atEnd(); ++i) {
    ItemReader peek(p.data.data(), p.length(), walk.offset());
    switch (peek.word()) {
    case ITEM_BOOL: (void)walk.boolItem(); break;
    case ITEM_STRING: (void)walk.stringItem(); break;
    case ITEM_BYTE:
    case ITEM_SCHAR: walk.skip(8); (void)walk.byte(); break;
    case STRUCT_END: walk.skip(4); break;
    default: (void)walk.wordItem(); break;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    Transport &t = transport();
    t.tokenize = Tokenize;
    t.detokenize = DeTokenize;
    t.detokenizeWithOffset = DeTokenizeWithOffset;
    return fuzzScratchDir("deploy") + "/input";
  }();
  if (size < 28) return 0;
  Packet p;
  p.header.SrcHandle = static_cast<int32_t>(word(data));
  p.header.DestHandle = static_cast<int32_t>(word(data + 4));
  p.header.LocalSequenceNumber = static_cast<int32_t>(word(data + 8));
  p.header.RemoteSequenceNumber = static_cast<int32_t>(word(data + 12));
  p.header.opCode = word(data + 16);
  p.header.ReturnCode = static_cast<int32_t>(word(data + 20));
  const int32_t length = static_cast<int32_t>(word(data + 24));
  const uint8_t *rest = data + 28;
  const size_t restSize = size - 28;
  if (length >= 0 && length <= VRK_MAX_DATA) {
    p.header.DataLength = length;
    std::memcpy(p.data.data(), rest, std::min<size_t>(restSize, static_cast<size_t>(length)));
    readItems(p);
    (void)opCodeName(p.header.opCode);
  }

  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (restSize > 0 && write(fd, rest, restSize) != static_cast<ssize_t>(restSize)) abort();
  close(fd);
  tqz::ConfigTable table;
  (void)tqz::parseInputFile(path, table);

  std::string text(reinterpret_cast<const char *>(rest), restSize);
  size_t cut = text.find('\0');
  if (cut != std::string::npos) {
    std::string templ = text.substr(0, cut), entry = text.substr(cut + 1);
    (void)tqz::templateAsksForInput(templ);
    (void)tqz::verifyUserConfigurationInput(templ, entry, static_cast<uint32_t>(length) & 0xFF,
                                            (static_cast<uint32_t>(length) >> 8) & 0xFFFF);
  }
  return 0;
}
