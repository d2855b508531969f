// Memory for the header fields of one request at a time on a connection: the request parser's
// fields and target are taken from a block the connection keeps, one after another, and the block
// is used afresh for the next request once the parser that used it has gone. What does not fit
// (a request with many or long header lines) comes from the heap as usual. A keep-alive request
// so costs no allocation for its header.
#ifndef ZRV_WEBSERVER_HTTP_FIELD_ARENA_H
#define ZRV_WEBSERVER_HTTP_FIELD_ARENA_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace zrv::web {

class FieldArena {
public:
  static constexpr size_t kBytes = 1024;

  FieldArena() = default;
  FieldArena(const FieldArena &) = delete;
  FieldArena &operator=(const FieldArena &) = delete;

  void *take(size_t bytes, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (at <= kBytes && bytes <= kBytes - at) {
      used_ = at + bytes;
      return block_ + at;
    }
    return ::operator new(bytes);
  }
  void give(void *p, size_t bytes) {
    if (!inside(p)) ::operator delete(p);
    // (Memory of the block comes back with clear(); the last piece taken at once, so that a
    // target that grows while it is parsed reuses its room.)
    else if (static_cast<unsigned char *>(p) + bytes == block_ + used_) used_ -= bytes;
  }
  // For the next request: nothing taken from the block may be in use any more.
  void clear() { used_ = 0; }

private:
  bool inside(const void *p) const {
    const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(block_);
    return a >= b && a < b + kBytes;
  }

  alignas(std::max_align_t) unsigned char block_[kBytes];
  size_t used_ = 0;
};

// The allocator of a parser whose fields live in a FieldArena.
template <class T> struct FieldArenaAllocator {
  using value_type = T;
  FieldArena *arena;

  explicit FieldArenaAllocator(FieldArena &a) noexcept : arena(&a) {}
  template <class U> FieldArenaAllocator(const FieldArenaAllocator<U> &other) noexcept : arena(other.arena) {}

  T *allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T *>(arena->take(n * sizeof(T), alignof(T)));
  }
  void deallocate(T *p, size_t n) noexcept { arena->give(p, n * sizeof(T)); }

  template <class U> bool operator==(const FieldArenaAllocator<U> &other) const noexcept { return arena == other.arena; }
  template <class U> bool operator!=(const FieldArenaAllocator<U> &other) const noexcept { return arena != other.arena; }
};

} // namespace zrv::web

#endif
