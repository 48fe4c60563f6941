/* Internal header of the channel code: moves a channel definition between the application's
 * XKCD (include/xkcd.h) and its stored image (channel_def_layout.h), through the record codec
 * of the queuing records. Only the public part travels; pointer slots are stored as 0 and the
 * application's pointers are left as they are. */
#ifndef XK_CLIENT_CHANNEL_DEF_CODEC_H
#define XK_CLIENT_CHANNEL_DEF_CODEC_H

#include "xki_codec.h"

namespace xk {

extern const RecordMap kXkcdMap;

}  // namespace xk

#endif
