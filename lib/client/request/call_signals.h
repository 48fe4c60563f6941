/* Internal header of the client queuing interface: the save and restore of the application's
 * signal actions around one queuing call. Neither ever fails a call; a skipped save or restore
 * leaves a trace text saying why. */
#ifndef XK_CLIENT_REQUEST_CALL_SIGNALS_H
#define XK_CLIENT_REQUEST_CALL_SIGNALS_H

namespace xk {

class CallSignals {
 public:
  void save();
  // Restores what save() saved, or (force) what a start-up inside the call installed.
  void restore(bool force = false);

 private:
  bool saved_ = false;
};

}  // namespace xk

#endif
