// The body of a form posted to a web agent page: parsed into name/value pairs, each value through
// the decoders and list readers, then the whole form applied (with no tags registered and no SNMP
// session, so nothing is sent anywhere).
#include <cstdint>
#include <string>
#include <vector>

#include "form_data.h"
#include "tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string body(reinterpret_cast<const char *>(data), size);
  FormData form(body);
  for (const auto &[name, value] : form.Pairs()) {
    std::string octets = value, decoded = value;
    FormData::OctetString(octets);
    FormData::Decode(decoded);
    std::vector<long> longs;
    std::vector<unsigned long> uints;
    std::vector<std::string> strings;
    FormData::GetLongList(value, longs);
    FormData::GetUintList(value, uints);
    FormData::GetStringList(value, strings);
    (void)FormData::IsValidSecurityCode(value, longs.size(), uints.size(), strings.size(), name.size());
  }
  form.Process(false, nullptr, "");
  ZorvanTagAbstract::DeleteAllTags();
  return 0;
}
