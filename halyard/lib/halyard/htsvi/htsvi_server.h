/* Public to the HTSVI plug-in and the servers that load it: the calls of a web server offering
 * the HTSVI plug-in interface. Each takes the server's request handle first, passes lengths by
 * address and returns a code through its last argument, 0 meaning success. */
#ifndef WZN_HTSVI_SERVER_H
#define WZN_HTSVI_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets a header line of the response. */
void HTSET(unsigned char* handle, const char* name, long* nameLength, const char* value,
           long* valueLength, long* rc);
/* Writes response data; the server sends the headers before it. */
void HTWRITE(unsigned char* handle, const char* data, long* length, long* rc);
/* A request variable (a CGI variable name) into value: *valueLength is the room on the way in
 * and the value's length on the way back. */
void HTXTRACT(unsigned char* handle, const char* name, long* nameLength, char* value,
              long* valueLength, long* rc);
/* Request body into buffer: *length is the room on the way in and the bytes read on the way
 * back; *rc is 8 when the body's end was reached. */
void HTREAD(unsigned char* handle, char* buffer, long* length, long* rc);
/* A line for the server's error log. */
void HTLOGE(unsigned char* handle, const char* text, long* length, long* rc);

#define HTSVI_READ_ENDED 8

#ifdef __cplusplus
}
#endif

#endif
