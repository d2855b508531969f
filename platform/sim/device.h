// Device models of the simulated server.
//
// A device model plays the driver behind one device node. zrvsim serves the node as a UNIX-domain
// socket; hwio on the other side turns each open, ioctl, read, write, mmap and close of a program
// into a call on the model. The model reads and writes the caller's memory only through its
// Caller, with the caller's own addresses, as a kernel driver uses copy_from_user/copy_to_user:
// so an ioctl argument that embeds pointers to further buffers works as on a real driver.
//
// Results are a value >= 0 or minus an errno, as a driver returns them. Calls on one device come
// from several connection threads at once: a model protects its own state.
#ifndef ZRV_SIM_DEVICE_H
#define ZRV_SIM_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrv::sim {

class Caller {
public:
  virtual ~Caller() = default;
  // Copies from / to the calling process. False when the address is bad (EFAULT) or the caller
  // is gone.
  virtual bool copyIn(uint64_t addr, void *dst, size_t len) = 0;
  virtual bool copyOut(uint64_t addr, const void *src, size_t len) = 0;
  // Drops the caller's connection without an answer (the device vanished in the middle of a call).
  virtual void hangUp() = 0;

  template <class T> bool in(uint64_t addr, T &value) { return copyIn(addr, &value, sizeof value); }
  template <class T> bool out(uint64_t addr, const T &value) {
    return copyOut(addr, &value, sizeof value);
  }
};

// One open file of a device.
class OpenFile {
public:
  virtual ~OpenFile() = default;
  virtual long ioctl(Caller &, unsigned long request, uint64_t arg);
  // Fills `out` with at most `count` bytes; returns the number of bytes or -errno.
  virtual long read(Caller &, size_t count, std::vector<uint8_t> &out);
  virtual long write(Caller &, const uint8_t *data, size_t length);
  // Shared memory for a mapping: sets `fd` to a new descriptor (zrvsim sends and closes it) and
  // `fdOffset` to where the mapping starts in it.
  virtual long mmap(size_t length, uint64_t offset, int &fd, uint64_t &fdOffset);
  // The last close (or the caller's death).
  virtual void release() {}
};

class Device {
public:
  virtual ~Device() = default;
  // One line for `zrvsim ctl list` (after the node's path).
  virtual std::string describe() const = 0;
  virtual long open(int flags, std::shared_ptr<OpenFile> &file) = 0;
};

// A device whose every open shares one OpenFile-like state: the simplest model shape.
template <class File> class SharedStateDevice : public Device {
public:
  explicit SharedStateDevice(std::string description) : description_(std::move(description)) {}
  std::string describe() const override { return description_; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<File>(this);
    return 0;
  }

private:
  std::string description_;
};

} // namespace zrv::sim

#endif
