/*
 * Keys come from a growing list of counted holders, where a count of 1 means that only the list's
 * own reference is left and the key can be reused.
 */
#include "ports/identity_key.h"

#include <memory>
#include <vector>

namespace {
using Holder = ReferenceCount<QIdentity<DKey>>;

// The list owns one reference of every holder it made; holders are never removed.
struct ReferenceCountList {
  std::vector<std::shared_ptr<Holder>> holders;
  ~ReferenceCountList() {
    for (auto &holder : holders)
      holder->release();
  }
};

ReferenceCountList &keyList() {
  static ReferenceCountList list;
  return list;
}
} // namespace

void KeyGenerator::generate(IKeyReceiver &receiver) {
  auto &holders = keyList().holders;
  std::shared_ptr<Holder> chosen;
  for (auto &holder : holders)
    if (holder->count() == 1) {
      chosen = holder;
      break;
    }
  if (!chosen) {
    // Holders stay in the list, so its size plus one is unused: after keys 1 to 3 comes 4.
    auto value = static_cast<std::uint16_t>(holders.size() + 1);
    chosen = std::make_shared<Holder>(new QIdentity<DKey>(DKey(value)));
    chosen->addRef();
    holders.push_back(chosen);
  }
  receiver.setKey(KeyHandle(chosen));
}

std::size_t KeyGenerator::listSize() { return keyList().holders.size(); }
