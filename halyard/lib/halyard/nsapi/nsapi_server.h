/* Public to the NSAPI plug-in and the servers that load it: the calls and types of a web server
 * speaking the Netscape server API, as far as the plug-in uses them. The server defines them
 * all; the plug-in reads only the fields named here. */
#ifndef WZN_NSAPI_SERVER_H
#define WZN_NSAPI_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* A list of name/value entries, the server's own. */
typedef struct pblock pblock;

typedef struct pb_param {
  char* name;
  char* value;
} pb_param;

/* The client connection's input buffer: inbuf[pos] up to inbuf[cursize - 1] are read but not yet
 * taken. */
typedef struct netbuf {
  int sd;
  int pos;
  int cursize;
  int maxsize;
  int rdtimeout;
  unsigned char* inbuf;
} netbuf;

typedef struct Session {
  pblock* client; /* the client's address and the like */
  int csd;        /* the client socket */
  netbuf* inbuf;  /* what the client sent after the request's header */
} Session;

typedef struct Request {
  pblock* vars;    /* server variables of the request (authorization results among them) */
  pblock* reqpb;   /* method, URI, protocol */
  pblock* headers; /* the client's header lines, names in lower case */
  pblock* srvhdrs; /* the response's header lines */
  int status;
} Request;

#define REQ_PROCEED 0
#define IO_EOF (-1)
#define IO_ERROR (-2)
#define LOG_WARN 0

/* "name=\"value\"" entries separated by blanks, a quotation mark or backslash inside a value
 * preceded by a backslash; a new string freed with system_free. */
char* pblock_pblock2str(pblock* pb, char* str);
/* Finds the entry of that name; with remove set also takes it out of the block. */
pb_param* _pblock_fr(const char* name, pblock* pb, int remove);
void param_free(pb_param* pp);
pb_param* pblock_nvinsert(const char* name, const char* value, pblock* pb);
/* A request header by its lower-case name; REQ_PROCEED with *value set (owned by the server). */
int request_header(const char* name, char** value, Session* sn, Request* rq);
int http_status(Session* sn, Request* rq, int status, const char* reason);
/* Sends the status line and the response headers. */
int http_start_response(Session* sn, Request* rq);
/* Bytes written, or IO_ERROR. */
int net_write(int sd, const char* buf, int sz);
/* Refills the buffer and returns its first byte (0 to 255), or IO_EOF or IO_ERROR. */
int netbuf_next(netbuf* buf, int timeout);
int log_error(int degree, const char* func, Session* sn, Request* rq, const char* fmt, ...);
void system_free(void* ptr);

#ifdef __cplusplus
}
#endif

#endif
