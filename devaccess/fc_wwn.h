// World-wide names of one fibre-channel port: the node name and the port name, 8 bytes each,
// most significant byte first. The text form of a pair is that of its port name: 16 upper-case
// hexadecimal digits without separators.
#ifndef ZRV_DEVACCESS_FC_WWN_H
#define ZRV_DEVACCESS_FC_WWN_H

#include <string>

// Port-name prefixes of the maker's own fibre devices (older FCMNGR versions report the second).
extern const char gc_pszSkorrelWWNPrefix[];
extern const char gc_pszSkorrelWWNPrefixOlderFCMNGR[];

class FcWWN {
public:
  FcWWN() = default;
  // Copies 8 bytes from each reference.
  FcWWN(const unsigned char &node, const unsigned char &port);
  FcWWN(const FcWWN &other);
  FcWWN &operator=(const FcWWN &other);
  virtual ~FcWWN();

  const unsigned char *bNodeName() const { return node_; }
  const unsigned char *bPortName() const { return port_; }
  static unsigned char bNodeLen() { return 8; }
  static unsigned char bPortLen() { return 8; }

  static std::string ByteString(const unsigned char *bytes, unsigned char count);
  std::string oWorldWideName() const;
  bool operator==(const FcWWN &other) const;
  bool isZorvanDevice() const;

private:
  unsigned char *node_ = nullptr;
  unsigned char *port_ = nullptr;
};

#endif
