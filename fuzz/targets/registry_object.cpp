// A registry object file as an agent or peer manager reads it (get_obj), then every item read as
// the peer manager's answers read them.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "targets/scratch.h"

#include "zrvagent/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    return fuzzScratchDir("registry") + "/object";
  }();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  obj *object = get_obj(path.c_str());
  if (object == nullptr) return 0;
  static FILE *sink = fopen("/dev/null", "w");
  print_obj(sink, object, 1);
  for (int n = 0; n < object->item_count; ++n) {
    item_info *item = obj_item(object, n);
    if (item == nullptr) continue;
    (void)get_item_num(item->name, object);
    if (const unsigned char *v = static_cast<const unsigned char *>(item_value(object, n))) {
      volatile unsigned sum = 0;
      // As the readers take a value: texts to their terminator, raw bytes and addresses by their
      // length, numbers as one 32-bit word.
      size_t length = 4;
      if (item->type == ZRV_ITEM_STRING || item->type == ZRV_ITEM_OID)
        length = strlen(reinterpret_cast<const char *>(v));
      else if (item->type == ZRV_ITEM_RAW || item->type == ZRV_ITEM_IPADDR)
        length = item->length;
      for (size_t i = 0; i < length; ++i) sum = sum + v[i];
    }
  }
  (void)get_index_num(object->name);
  free(object);
  return 0;
}
