// The agent's error classes, the trace that collects "where" lines while an error travels to an
// outer level, and the reporters it is handed to (the HTML one writes into the page being made).
#ifndef ZRV_WEBAGENT_EXCEPTIONS_H
#define ZRV_WEBAGENT_EXCEPTIONS_H

#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>

#include "messages.h"

class file_error : public std::runtime_error {
public:
  explicit file_error(const std::string &what) : std::runtime_error(what) {}
  virtual void _Doraise() const { throw *this; }
};

class directory_error : public std::runtime_error {
public:
  explicit directory_error(const std::string &what) : std::runtime_error(what) {}
  virtual void _Doraise() const { throw *this; }
};

class snmp_error : public std::runtime_error {
public:
  explicit snmp_error(const std::string &what) : std::runtime_error(what) {}
  virtual void _Doraise() const { throw *this; }
};

// Out of memory; the text it is built with is dropped.
class _bad_alloc : public std::exception {
public:
  explicit _bad_alloc(const std::string &) {}
  const char *what() const noexcept override { return "bad_alloc"; }
};

class ExceptionTrace;

class ExceptionReportAbstract {
public:
  virtual ~ExceptionReportAbstract() = default;
  virtual void operator()(const ExceptionTrace &trace, const std::string &report) = 0;
  virtual void Destination() {}
};

class HTMLFile;

// Writes a report into the current page file, when one is being written.
class ExceptionReportHTML : public ExceptionReportAbstract {
public:
  void operator()(const ExceptionTrace &trace, const std::string &report) override;
  void Destination() override;

private:
  HTMLFile *mDestination = nullptr;
};

class ExceptionTrace : public std::exception {
public:
  ExceptionTrace(const std::exception &caught, const std::string &where, int line, const char *source);
  ExceptionTrace(const std::exception &caught, int whereId, int line, const char *source);
  ExceptionTrace(const ExceptionTrace &other) = default;

  const char *what() const noexcept override { return mText.c_str(); }
  void Init(const std::string &where, int line, const char *source);
  void Report(const std::string &where, int line, const char *source) const;
  [[noreturn]] void Rethrow(const std::string &where, int line, const char *source);

  static std::string Location(int line, const char *source);
  static void EnableDebug(bool on) { mDebugEnabled = on; }
  static void Reporter(ExceptionReportAbstract *reporter) { mReporter = reporter; }

private:
  std::string mText;
  const std::exception &mCaught;

  static ExceptionReportAbstract *mReporter;
  static bool mDebugEnabled;
};

template <class T> [[noreturn]] void ExceptionThrow(const std::string &text, int line, const char *source, T *) {
  throw T(text + ExceptionTrace::Location(line, source));
}

template <class T> [[noreturn]] void ExceptionThrow(int id, int line, const char *source, T *p) {
  ExceptionThrow<T>(GetInternationalString(id), line, source, p);
}

#endif
