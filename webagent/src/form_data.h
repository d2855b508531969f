// Form posts: the body of a POST on an agent page, parsed into name/value pairs and applied before
// the page is rendered again: the data cache switch, sets of single values and of table cells
// through the page's tags, and disk-space thresholds (rows of the local agent's alarm table).
#ifndef ZRV_WEBAGENT_FORM_DATA_H
#define ZRV_WEBAGENT_FORM_DATA_H

#include <map>
#include <string>
#include <vector>

class SNMPSession;

class FormData {
public:
  explicit FormData(const std::string &body) { ParseNameValuePairs(body); }
  virtual ~FormData() = default;

  bool Process(bool remote, SNMPSession *session, const std::string &extra);
  bool SetCaching(const std::string &value);
  bool SnmpSets(const std::string &extra);
  bool TableSets(const std::string &extra);
  bool DiskSpaceThresholds(SNMPSession *session);
  const std::map<std::string, std::string> &Pairs() const { return mPairs; }

  void ParseNameValuePairs(const std::string &body);
  static void Decode(std::string &text);
  static void Strip(std::string &text);
  static int HexToAscii(const std::string &two);
  static void OctetString(std::string &text);
  static void GetLongList(const std::string &text, std::vector<long> &out);
  static void GetUintList(const std::string &text, std::vector<unsigned long> &out);
  static void GetStringList(const std::string &text, std::vector<std::string> &out);

  // The threshold form's security code: four letters, one from each number in this order. It is
  // the page's own transform and adds nothing to security: changes rest on the write right.
  static std::string SecurityCode(unsigned long critical, unsigned long warning, unsigned long criticalReset,
                                  unsigned long warningReset);
  static bool IsValidSecurityCode(const std::string &code, unsigned long critical, unsigned long warning,
                                  unsigned long criticalReset, unsigned long warningReset);

private:
  std::map<std::string, std::string> mPairs;
};

#endif
