/*
 * Builds the back-end's HTML answers in a buffer the caller owns, beginning with the content type
 * line and the blank line that parts it from the page. Text goes in through add, which cuts it at
 * the buffer's end and keeps it NUL terminated. Session rows are measured before they are written,
 * so a row goes in whole or is left out, and the closing tags still find room.
 */
#include "page.h"

#include <stdio.h>
#include <string.h>

/* ServeRequests only ever clears this, so one request without SERVER_SOFTWARE changes the form
   action for all sessions from then on. */
int cgiFlag = 1;

/* Room kept for the end of the page and the line about left-out pairs. */
#define PAGE_TAIL_ROOM 256

typedef struct Page {
  char* text;
  size_t size;
  size_t length;
} Page;

/* Needs length below size on entry and keeps it so. With size 10 and length 7, a text of 5 is cut
   to 2: length becomes 9 and the NUL takes the last byte. */
static void add(Page* page, const char* text) {
  size_t n = strlen(text);
  if (page->length + n >= page->size) n = page->size - page->length - 1;
  memcpy(page->text + page->length, text, n);
  page->length += n;
  page->text[page->length] = '\0';
}

/* The header line and the page up to its centred body, titled "WZNSAMP2 - Application <kind>". */
static void addHead(Page* page, const char* kind) {
  add(page, "Content-type:text/html");
  add(page, "\n\n<html>\n");
  add(page, "<head>\n");
  add(page, "<title>WZNSAMP2 - Application ");
  add(page, kind);
  add(page, "</title>\n");
  add(page, "</head>\n");
  add(page, "<body bgcolor=#FFFFCC>\n");
  add(page, "<CENTER>");
}

/* An upper bound for what addEscaped writes; a new escape there must be counted here too, or the
   room check in BuildHTTP comes out too low. */
static size_t escapedLength(const char* text) {
  size_t n = 0;
  for (; *text; ++text) {
    switch (*text) {
      case '&': n += 5; break;
      case '<': case '>': n += 4; break;
      case '"': case '\'': n += 6; break;
      default: n += 1;
    }
  }
  return n;
}

static void addEscaped(Page* page, const char* text) {
  char one[2] = {0, 0};
  for (; *text; ++text) {
    switch (*text) {
      case '&': add(page, "&amp;"); break;
      case '<': add(page, "&lt;"); break;
      case '>': add(page, "&gt;"); break;
      case '"': add(page, "&quot;"); break;
      case '\'': add(page, "&#39;"); break;
      default: one[0] = *text; add(page, one);
    }
  }
}

static const char kRowStart[] = "<TR><TD ALIGN=right><B>";
static const char kRowMiddle[] = "</B></TD><TD>";
static const char kRowEnd[] = "</TD></TR>\n";
static const char kNone[] = "<I>none</I>";

/* Must follow the row BuildHTTP writes, piece by piece; each "- 1" drops an array's NUL. An empty
   value counts as the 11 characters of kNone. */
static size_t rowLength(const Pair* pair) {
  return sizeof kRowStart - 1 + escapedLength(pair->name) + sizeof kRowMiddle - 1 +
         (*pair->value ? escapedLength(pair->value) : sizeof kNone - 1) + sizeof kRowEnd - 1;
}

static void addForm(Page* page, const SessionRecord* session) {
  const char* software = GetValue(session, "SERVER_SOFTWARE");
  add(page, "<FORM ACTION=\"/wzn-bin/");
  /* The pair may be missing, so the null test has to come before strstr. Otherwise the action
     carries the session's name, such as "/wzn-bin/alpha.xkf". */
  if (cgiFlag && software && strstr(software, "Vetch")) {
    add(page, "wzncgi\" METHOD=\"POST\" >\n");
  } else {
    add(page, session->name);
    add(page, ".xkf\" METHOD=\"POST\" >\n");
  }
  add(page, "<TABLE BORDER=1 CELLPADDING=10>\n");
  add(page, "<TR><TD>Text:</TD><TD>\n");
  add(page, "<Input type=\"text\" Name=\"moretext\"");
  add(page, "Size=\"60\"><BR></TD></TR>\n");
  add(page, "</TABLE>\n");
  add(page, "<INPUT NAME=\"XKIGwQueue\" TYPE=\"hidden\" VALUE=\"WZNSAMP2\">\n");
  add(page, "<INPUT NAME=\"XKIGwContext\" TYPE=\"hidden\" VALUE=\"None\">\n");
  add(page, "<p><INPUT TYPE=\"submit\" VALUE=\"Add text\">");
  add(page, "<INPUT NAME=\"appExit\" TYPE=\"submit\" VALUE=\"Exit\"></p>");
  add(page, "</FORM>\n");
}

size_t BuildHTTP(const SessionRecord* session, char* buffer, size_t size) {
  Page page = {buffer, size, 0};
  if (size <= PAGE_TAIL_ROOM) return 0;
  /* The extra byte ends the name even if it fills its whole field. */
  char name[SESSION_NAME_LENGTH + 1] = {0};
  memcpy(name, session->name, SESSION_NAME_LENGTH);
  addHead(&page, "Information");
  add(&page, "<h1>Session (");
  add(&page, name);
  add(&page, ") Information</h1>\n");
  add(&page, "<hr>\n");
  if (session->exitFlag)
    add(&page, "End of session");
  else
    addForm(&page, session);
  add(&page, "<hr>\n");
  add(&page, "<TABLE BORDER=1 CELLPADDING=4>\n");
  add(&page, "<TR>");
  add(&page, "<TD ALIGN=CENTER><FONT COLOR=RED>");
  add(&page, "Variable</FONT></TD>");
  add(&page, "<TD ALIGN=CENTER><FONT COLOR=RED>");
  add(&page, "Value</FONT></TD></TR>\n");
  int leftOut = 0;
  for (int32_t i = session->firstShown; i < session->pairCount; ++i) {
    const Pair* pair = &session->pairs[i];
    /* The reserve covers the left-out line, 67 characters with a three-digit count, and 34 of
       closing tags. Skipping instead of stopping lets a later, shorter pair still go in. */
    if (page.length + rowLength(pair) + PAGE_TAIL_ROOM >= page.size) {
      ++leftOut;
      continue;
    }
    add(&page, kRowStart);
    addEscaped(&page, pair->name);
    add(&page, kRowMiddle);
    if (*pair->value)
      addEscaped(&page, pair->value);
    else
      add(&page, kNone);
    add(&page, kRowEnd);
  }
  if (leftOut) {
    char line[96];
    snprintf(line, sizeof line, "<TR><TD COLSPAN=2>%d more pairs do not fit on this page</TD></TR>\n",
             leftOut);
    add(&page, line);
  }
  add(&page, "</TABLE>\n");
  add(&page, "</CENTER>");
  add(&page, "</body>\n");
  add(&page, "</html>\n");
  return page.length;
}

/* The caller passes its request kind here, whose values 1 and 2 match the ERROR_ constants. A size
   of 0 has to return early, since add needs a byte for its NUL. */
size_t BuildHTTPErrorMessage(char* buffer, size_t size, int kind) {
  Page page = {buffer, size, 0};
  if (size == 0) return 0;
  const char* text = kind == ERROR_NO_MORE_SESSIONS ? "No more sessions, try later"
                     : kind == ERROR_SESSION_GONE   ? "Your session has gone, please restart"
                                                    : "Unknown error, report the problem";
  addHead(&page, "Message");
  add(&page, "<h1>WZNSAMP2 - Application Message</h1>\n");
  add(&page, "<hr>\n");
  add(&page, "<p><h2>");
  add(&page, text);
  add(&page, "</p></h2>\n");
  add(&page, "<hr>\n");
  add(&page, "</body>\n");
  add(&page, "</html>\n");
  return page.length;
}
