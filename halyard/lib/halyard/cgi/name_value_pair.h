// Public to the gateway's front ends: the name-value pair every setting is kept as, and the set
// that keeps pairs sorted by name.
#ifndef WZN_CGI_NAME_VALUE_PAIR_H
#define WZN_CGI_NAME_VALUE_PAIR_H

#include <memory>
#include <vector>

class NameValuePair {
 public:
  NameValuePair() = default;
  NameValuePair(const char* name, const char* value);
  // Takes nameLength (valueLength) bytes of a text that may go on past them.
  NameValuePair(const char* name, const unsigned long nameLength, const char* value,
                const unsigned long valueLength);
  NameValuePair(const NameValuePair& other);
  NameValuePair& operator=(const NameValuePair& other);
  virtual ~NameValuePair();

  bool operator==(const NameValuePair& other) const;
  bool operator!=(const NameValuePair& other) const { return !(*this == other); }

  virtual int compare(const NameValuePair& other) const;
  virtual int compare(const NameValuePair* other) const;
  virtual int compare(const char* name) const;
  virtual const char* getName() const;
  virtual const char* getValue() const;
  virtual const char* getDesc() const;

  void getName(char** text, unsigned long* length);
  void getValue(char** text, unsigned long* length);

  char* get_oName() const { return name_; }
  void set_oName(char* name) { name_ = name; }
  char* get_oValue() const { return value_; }
  void set_oValue(char* value) { value_ = value; }
  unsigned long get_oNameLength() const { return nameLength_; }
  void set_oNameLength(unsigned long length) { nameLength_ = length; }
  unsigned long get_oValueLength() const { return valueLength_; }
  void set_oValueLength(unsigned long length) { valueLength_ = length; }

  void dump() const;

 private:
  char* name_ = nullptr;
  char* value_ = nullptr;
  unsigned long nameLength_ = 0;   // text plus its NUL, 0 for no text
  unsigned long valueLength_ = 0;
};

// Pairs sorted by name. The set owns what is pushed into it and deletes it with itself; it grows
// as far as memory allows.
class NameValuePairSet {
 public:
  NameValuePairSet() = default;
  NameValuePairSet(const NameValuePairSet&) = delete;
  NameValuePairSet& operator=(const NameValuePairSet&) = delete;
  ~NameValuePairSet();

  unsigned long push(NameValuePair* pair);
  // Takes this very pair out of the set and hands it back to the caller, who then owns it.
  unsigned long pull(NameValuePair* pair);
  NameValuePair* find(const char* name) const;
  NameValuePair* getFirst();
  NameValuePair* getNext();
  unsigned long size() const { return pairs_.size(); }
  void dump() const;

 protected:
  // For filling in bulk: append unsorted, then sort once.
  void append(NameValuePair* pair) { pairs_.emplace_back(pair); }
  void sort();

 private:
  std::vector<std::unique_ptr<NameValuePair>> pairs_;
  unsigned long halfLife_ = 2;  // only shown by dump
  unsigned long cursor_ = 0;
};

#endif
