/*
 * Copies HTML template files to the WebInterface instance: as they stand, with hidden fields put
 * in after a form tag, or as the page that follows a failure record. openTemplate decides where a
 * template is read from, and both writers call it first, falling back to a catalogue message when
 * it yields nothing. A name marked as coming from a form goes through openConfined, while other
 * names go through fopen and then the PATH search. Both writers return 1 for a copied template and
 * 0 for the message.
 */
#include "html_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration_set.h"
#include "file_search.h"
#include "method_trace.h"
#include "page_text.h"
#include "safe_form.h"
#include "web_interface.h"

namespace {

// Tries the directories in order and returns the first file that opens, or null. An empty
// directory text gets no slash, so the name is then taken from the current directory.
FILE* openConfined(const char* file, const std::vector<std::string>& dirs) {
  if (!wzn::isPlainFileName(file, {".htm", ".html"})) return nullptr;
  for (const std::string& dir : dirs) {
    std::string path = dir.empty() || dir.back() == '/' ? dir + file : dir + "/" + file;
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and the loop goes on
    // to the next directory.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (FILE* f = fdopen(fd, "r")) return f;
    // On success the FILE owns the descriptor; when fdopen fails it is still open and has to be
    // closed here.
    close(fd);
  }
  return nullptr;
}

}  // namespace

HTMLPage::HTMLPage(char* file) : file_(file ? strdup(file) : nullptr) {
  MethodTrace trace("HTMLPage::HTMLPage(char*)");
}

HTMLPage::HTMLPage(const HTMLPage& other)
    : file_(other.file_ ? strdup(other.file_) : nullptr), namedByForm_(other.namedByForm_) {}

// Equal names, self-assignment included, skip the copy. The flag is assigned outside that test
// because operator== does not compare it.
HTMLPage& HTMLPage::operator=(const HTMLPage& other) {
  if (*this != other) setHTMLSourceFileName(other.file_);
  namedByForm_ = other.namedByForm_;
  return *this;
}

HTMLPage::~HTMLPage() { free(file_); }

bool HTMLPage::operator==(const HTMLPage& other) const {
  return (!file_ && !other.file_) || (file_ && other.file_ && strcmp(file_, other.file_) == 0);
}

// Takes ownership of file, which must come from malloc or strdup because the destructor frees it.
// Handing back the current pointer changes nothing.
void HTMLPage::set_HTMLSourceFile(char* const file) {
  if (file != file_) free(file_);
  file_ = file;
}

// The copy is made before the free, so file may point to the text this page already holds.
void HTMLPage::setHTMLSourceFileName(const char* file) {
  char* copy = file ? strdup(file) : nullptr;
  free(file_);
  file_ = copy;
}

FILE* HTMLPage::openTemplate() const {
  if (!file_) return nullptr;
  // There is no fallback to fopen or PATH here: without settings, or when no directory yields the
  // file, the result is null.
  if (namedByForm_) {
    WebInterface* wi = WebInterface::Instance();
    ConfigurationSet* settings = wi ? wi->getConfigurationSet() : nullptr;
    return settings ? openConfined(file_, settings->fileDirectories()) : nullptr;
  }
  if (FILE* f = fopen(file_, "r")) return f;
  char found[256];
  snprintf(found, sizeof found, "%s", file_);
  return findfileinpath("PATH", file_, found, 255) ? fopen(found, "r") : nullptr;
}

long HTMLPage::writeToStdout() {
  MethodTrace trace("HTMLPage::wrtToStdout");
  WebInterface* wi = WebInterface::Instance();
  FILE* f = openTemplate();
  if (!f) {
    wi->write_text("<HTML>", 0);
    // The file name becomes part of an HTML page, so the message is escaped after the insert is
    // filled in.
    wzn::writeText(*wi, wzn::htmlEscape(wzn::catalogueText(0x40001000, 0, 0, file_ ? file_ : "")));
    wi->write_text("</HTML>", 0);
    return trace.result(0L);
  }
  char piece[100];
  // A file of 250 bytes goes out as 100, 100 and 50. The loop ends at 0, so write_text is not
  // given a length of 0, which would mean NUL-terminated text.
  for (size_t n; (n = fread(piece, 1, sizeof piece, f)) > 0;)
    wi->write_text(piece, static_cast<long>(n));
  wi->write_text("\n", 0);
  fclose(f);
  return trace.result(1L);
}

// Only the file name is copied. The status and both queue texts stay the caller's and must outlive
// the page.
StatusPage::StatusPage(char* file, XKMD* status, char* replyQueue, char* queueManager)
    : HTMLPage(file), status_(status), replyQueue_(replyQueue), queueManager_(queueManager) {
  MethodTrace trace("StatusPage::StatusPage(char*,XKMD*..)");
}

// Status and queue names are compared as pointers, so equal texts in different buffers make the
// pages differ.
bool StatusPage::operator==(const StatusPage& other) const {
  return HTMLPage::operator==(other) && status_ == other.status_ &&
         replyQueue_ == other.replyQueue_ && queueManager_ == other.queueManager_;
}

void StatusPage::insertHiddenStuff() {
  MethodTrace trace("StatusPage::insertHiddenStuff");
  WebInterface* wi = WebInterface::Instance();
  // Two digits a byte plus the NUL. Without a status it stays empty, and the field is written with
  // an empty value.
  char correlId[2 * XK_CORREL_ID_LENGTH + 1] = "";
  if (status_) btox(correlId, status_->correlationId, XK_CORREL_ID_LENGTH);
  WrtHiddenVal("XKIGwFormType", "StatusMessage", wi);
  WrtHiddenVal("XKIGwCorrelId", correlId, wi);
  WrtHiddenVal("XKIGwQueueManager", queueManager_ ? queueManager_ : "", wi);
  WrtHiddenVal("XKIGwReplyQueue", replyQueue_ ? replyQueue_ : "", wi);
}

// Each line of the template is followed by one more line feed; every form whose "<FORM" tag
// closes on its line gets the re-poll fields right after the tag.
long StatusPage::writeToStdout() {
  MethodTrace trace("StatusPage::writeToStdout");
  WebInterface* wi = WebInterface::Instance();
  FILE* f = openTemplate();
  if (!f) {
    // This message goes out as plain text, so it needs no HTML escaping.
    wi->write_header("Content-type", "text/plain");
    wzn::writeText(*wi, wzn::catalogueText(0x40001003, 0, 0, get_HTMLSourceFile()));
    wi->write_text("\n", 0);
    wzn::writeText(*wi, wzn::catalogueText(0x40001025, 0, 0, get_HTMLSourceFile()));
    return trace.result(0L);
  }
  wi->write_header("content-type", "text/html");
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    long length = static_cast<long>(strlen(line));
    const char* form = strstr(line, "<FORM");
    const char* close = form ? strchr(form, '>') : nullptr;
    if (close) {
      // For the line <FORM ACTION="x">text the ">" is at index 16, so head is 17: the tag goes
      // out, then the fields, then the rest of the line.
      long head = static_cast<long>(close - line) + 1;
      wi->write_text(line, head);
      insertHiddenStuff();
      if (length > head) wi->write_text(line + head, length - head);
    } else {
      wi->write_text(line, length);
    }
    wi->write_text("\n", 0);
  }
  fclose(f);
  return trace.result(1L);
}

// Without the setting the page has no file name, openTemplate returns null and the catalogue
// message is shown instead. A name that came from a form field is marked so that it is only looked
// up in the permitted directories.
wznFailure::wznFailure() {
  MethodTrace trace("wznFailure::wznFailure");
  WebInterface* wi = WebInterface::Instance();
  ConfigurationSet* settings = wi ? wi->getConfigurationSet() : nullptr;
  const NameValuePair* page = settings ? settings->findPart("XKIGwPVDRHTML") : nullptr;
  if (!page) return;
  setHTMLSourceFileName(page->getValue());
  setNamedByForm(settings->isFormField(page));
}

// Passes the numbers and comments to wzn_xcsPVDR first and then writes the failure page.
void wznFailure::Bang(unsigned short component, unsigned short function, long probe,
                      long insert1, long insert2, char* comment1, char* comment2, char* comment3,
                      void* /*area*/, unsigned short /*areaLength*/, char* /*areaName*/) {
  MethodTrace trace("wznFailure::Bang");
  pjtInserts inserts{};
  inserts.numeric1 = static_cast<int32_t>(insert1);
  inserts.numeric2 = static_cast<int32_t>(insert2);
  inserts.text[0] = {850, comment1};
  inserts.text[1] = {850, comment2};
  inserts.text[2] = {850, comment3};
  wzn_xcsPVDR(component, function, static_cast<int32_t>(probe), inserts);
  writeToStdout();
}

// Escaping keeps a quote in the value from ending the attribute: a"b is written as a&quot;b. Null
// counts as empty.
void WrtHiddenVal(const char* name, const char* value, WebInterface* wi) {
  wi->write_text("\n<INPUT NAME=\"", 0);
  wzn::writeText(*wi, wzn::htmlEscape(name ? name : ""));
  wi->write_text("\" TYPE=\"hidden\" VALUE=\"", 0);
  wzn::writeText(*wi, wzn::htmlEscape(value ? value : ""));
  wi->write_text("\">\n", 0);
}

// out needs 2 * n + 1 bytes. The high half of a byte comes first, so 0x3F gives "3f"; an n of 0 or
// less gives an empty text.
void btox(char* out, const unsigned char* in, int n) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < n; ++i) {
    out[2 * i] = digits[in[i] >> 4];
    out[2 * i + 1] = digits[in[i] & 0xF];
  }
  out[n > 0 ? 2 * n : 0] = '\0';
}

// A character that is no hex digit counts as 0.
char HexCharToInt(char c) {
  int value = wzn::hexDigitValue(c);
  return static_cast<char>(value < 0 ? 0 : value);
}

// Reads 2 * n characters and writes n bytes without a NUL: "3f" gives 3 * 16 + 15 = 63.
void xtob(unsigned char* out, const char* in, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<unsigned char>(HexCharToInt(in[2 * i]) * 16 + HexCharToInt(in[2 * i + 1]));
}
