// The agent's SNMP objects: one session to a host with a community (SNMPSession), one variable
// that is fetched, walked and set through it (SNMPObject), and the page connection that hands
// every request the one process-wide session to the local agent (DataAcquisition).
#ifndef ZRV_WEBAGENT_SNMP_SESSION_H
#define ZRV_WEBAGENT_SNMP_SESSION_H

#include <string>

#include "snmp_api.h"

class SNMPSession {
public:
  // A time-out of 11 or less becomes 12, a retry count of 2 or less becomes 3. Throws snmp_error
  // (message 212 and the host) when the session cannot be opened.
  SNMPSession(const std::string &host, const std::string &community, int timeout, int retries);
  virtual ~SNMPSession();
  SNMPSession(const SNMPSession &) = delete;
  SNMPSession &operator=(const SNMPSession &) = delete;

  LPSNMP_MGR_SESSION Session() const { return mSession; }
  int Timeout() const { return mTimeout; }
  int Retries() const { return mRetries; }

private:
  LPSNMP_MGR_SESSION mSession = nullptr;
  std::string mHost;
  std::string mCommunity;
  int mTimeout;
  int mRetries;
};

class SNMPObject {
public:
  explicit SNMPObject(const AsnObjectIdentifier &id);
  ~SNMPObject();
  SNMPObject(const SNMPObject &) = delete;
  SNMPObject &operator=(const SNMPObject &) = delete;

  bool Get(SNMPSession *session);
  bool GetNext(SNMPSession *session);
  bool Set(SNMPSession *session, const std::string &value);
  bool Get() { return Get(mSession); }
  bool GetNext() { return GetNext(mSession); }
  bool Set(const std::string &value, const std::string &) { return Set(mSession, value); }
  bool Set(SNMPSession *session, const std::string &value, const std::string &) { return Set(session, value); }

  std::string Value() const { return ValueText(mBinding); }
  // The text of a binding's value, by its type.
  static std::string ValueText(const vb &binding);
  const std::string &Index() const { return mIndex; }
  const vb &Binding() const { return mBinding; }
  static bool VarBindValue(vb *binding, const std::string &text);

  static SNMPSession *mSession;

private:
  // Sends a one-binding request for this object's identifier; `list` holds the answer.
  bool Request(SNMPSession *session, int type, RFC1157VarBindList &list, int &status);
  // Replaces the binding by a copy of `answer`.
  bool Take(const vb &answer);

  vb mBinding{};
  uint32_t mBaseLength = 0;
  std::string mIndex;
};

class DataAcquisition {
public:
  DataAcquisition() = default;
  ~DataAcquisition() { mSession = nullptr; }

  SNMPSession *SNMPHostConnect(const std::string &host, const std::string &community, int timeout, int retries);

private:
  SNMPSession *mSession = nullptr;
};

#endif
