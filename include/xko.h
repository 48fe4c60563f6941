/* Values of the open, close, get and put options (XKOPEN, XKCLOSE, XKGET, XKPUT, XKPUT1)
 * that applications pass in place of bare numbers. */
#ifndef XKO_H
#define XKO_H

/* Each open option is a bit of its own, so several are joined with OR: XKOO_OUTPUT with
   XKOO_FAIL_IF_QUIESCING gives 0x2010. */
#define XKOO_INPUT_AS_Q_DEF          0x00000001
#define XKOO_INPUT_SHARED            0x00000002
#define XKOO_INPUT_EXCLUSIVE         0x00000004
#define XKOO_BROWSE                  0x00000008
#define XKOO_OUTPUT                  0x00000010
#define XKOO_INQUIRE                 0x00000020
#define XKOO_SET                     0x00000040
#define XKOO_SAVE_ALL_CONTEXT        0x00000080
#define XKOO_PASS_IDENTITY_CONTEXT   0x00000100
#define XKOO_PASS_ALL_CONTEXT        0x00000200
#define XKOO_SET_IDENTITY_CONTEXT    0x00000400
#define XKOO_SET_ALL_CONTEXT         0x00000800
#define XKOO_ALTERNATE_USER_AUTHORITY 0x00001000
#define XKOO_FAIL_IF_QUIESCING       0x00002000
#define XKOO_BIND_ON_OPEN            0x00004000
#define XKOO_BIND_NOT_FIXED          0x00008000

#define XKCO_NONE         0
#define XKCO_DELETE       1 /* a permanent dynamic queue, when it is empty */
#define XKCO_DELETE_PURGE 2

/* Zero has no bit to test: it stands for the absence of XKGMO_WAIT, and joining it to other
   options changes nothing. */
#define XKGMO_NO_WAIT                 0x00000000
#define XKGMO_WAIT                    0x00000001
#define XKGMO_SYNCPOINT               0x00000002
#define XKGMO_NO_SYNCPOINT            0x00000004
#define XKGMO_BROWSE_FIRST            0x00000010
#define XKGMO_BROWSE_NEXT             0x00000020
#define XKGMO_ACCEPT_TRUNCATED_MSG    0x00000040
#define XKGMO_MSG_UNDER_CURSOR        0x00000100
#define XKGMO_LOCK                    0x00000200
#define XKGMO_UNLOCK                  0x00000400
#define XKGMO_BROWSE_MSG_UNDER_CURSOR 0x00000800
#define XKGMO_SYNCPOINT_IF_PERSISTENT 0x00001000
#define XKGMO_FAIL_IF_QUIESCING       0x00002000
#define XKGMO_CONVERT                 0x00004000

/* The two match values are separate bits, so asking for both gives 3. */
#define XKMO_NONE           0
#define XKMO_MATCH_MSG_ID   1
#define XKMO_MATCH_CORREL_ID 2

/* The put options are a set apart from the get options: 0x2 and 0x4 are the syncpoint pair in
   both, but 0x20 is XKGMO_BROWSE_NEXT there and 0x4000 is XKGMO_CONVERT. */
#define XKPMO_SYNCPOINT                0x00000002
#define XKPMO_NO_SYNCPOINT             0x00000004
#define XKPMO_DEFAULT_CONTEXT          0x00000020
/* From here to XKPMO_FAIL_IF_QUIESCING the values equal those of the XKOO options with the same
   endings, 0x100 to 0x2000. */
#define XKPMO_PASS_IDENTITY_CONTEXT    0x00000100
#define XKPMO_PASS_ALL_CONTEXT         0x00000200
#define XKPMO_SET_IDENTITY_CONTEXT     0x00000400
#define XKPMO_SET_ALL_CONTEXT          0x00000800
#define XKPMO_ALTERNATE_USER_AUTHORITY 0x00001000
#define XKPMO_FAIL_IF_QUIESCING        0x00002000
#define XKPMO_NO_CONTEXT               0x00004000

#endif
