// The tag registry: every agent tag of a template names a tag object registered under that name;
// a name that is not registered is answered by the one unknown tag. Values written into pages go
// through Validate, which escapes them for HTML.
#ifndef ZRV_WEBAGENT_TAGS_H
#define ZRV_WEBAGENT_TAGS_H

#include <map>
#include <ostream>
#include <string>

class DataGroup;

class ZorvanTagAbstract {
public:
  enum TagType { Plain = 0, Raw = 1, Access = 2 };

  explicit ZorvanTagAbstract(const std::string &name);
  virtual ~ZorvanTagAbstract() = default;
  ZorvanTagAbstract(const ZorvanTagAbstract &) = delete;
  ZorvanTagAbstract &operator=(const ZorvanTagAbstract &) = delete;

  virtual void Emit(std::ostream &out, TagType mode) const = 0;
  virtual void Security(DataGroup *group) = 0;
  virtual bool SetValue(const std::string &value, const std::string &row, const std::string &type);
  virtual std::string GetValue(const std::string &row);
  virtual bool Write() const { return false; }
  virtual bool IsDataValid() const = 0;
  virtual void Invalidate() = 0;

  const std::string &Tag() const { return mName; }
  std::string Validate(const std::string &text) const;

  static ZorvanTagAbstract *Tag(const std::string &name);
  static ZorvanTagAbstract *CreateJavaScript(const std::string &name) { return Tag(name); }
  static bool TagExists(const std::string &name) { return mTagMap.count(name) != 0; }
  static ZorvanTagAbstract *FirstTag();
  static ZorvanTagAbstract *NextTag(const std::string &name);
  static void DeleteAllTags();
  static void InvalidateAllData();

private:
  std::string mName;
  static std::map<std::string, ZorvanTagAbstract *> mTagMap;
};

// Answers every name that is not registered.
class UnknownTag : public ZorvanTagAbstract {
public:
  UnknownTag() : ZorvanTagAbstract("UnknownTag") {}
  void Emit(std::ostream &out, TagType mode) const override;
  void Security(DataGroup *) override {}
  bool IsDataValid() const override { return true; }
  void Invalidate() override {}
  void DisplayName(const std::string &name) { mDisplayName = name; }

private:
  std::string mDisplayName;
};

extern UnknownTag *unknown;

#endif
