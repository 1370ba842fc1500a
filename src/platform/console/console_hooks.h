// What the console waits on and tells besides the terminal: the open
// graphics display, a display's process of its own, and a display that holds
// the Linux console's own screen. The displays implement them.
#pragma once

#include "platform/console/input/key_decoder.h"

namespace barchart::platform {

// The open graphics display as the key wait sees it.
class KeyWaitDisplay {
 public:
  virtual ~KeyWaitDisplay() = default;
  // Shows the finished picture; called when the key wait begins (after a
  // resize the console calls Refresh, after a continue Resume).
  virtual void Present() = 0;
  // Shows it again if it was shown already (a resize).
  virtual void Refresh() = 0;
  virtual int EventFd() const = 0;
  virtual void PumpEvents(KeySink& sink) = 0;
  // Back to graphics after a stop and continue, which showed the cursor.
  virtual void Resume() = 0;
};

// Something of the displays' that the console waits on beside the terminal
// (a process of a display's own): what it sends arrives on Fd().
class SideWait {
 public:
  virtual ~SideWait() = default;
  virtual int Fd() const = 0;
  // Takes what has arrived, keys to sink; true once the wait is over.
  virtual bool Take(KeySink& sink) = 0;
};

// A display that holds the Linux console's own screen: told when the kernel
// switches consoles, and when the console is to be handed back (before a
// stop, at the end of the run). It takes the screen again in Show.
class VtSwitchHook {
 public:
  virtual ~VtSwitchHook() = default;
  // The kernel asks to switch away: the screen given back, the switch
  // allowed. The console then shows the picture again (Refresh), which a
  // display that was switched away from leaves for its Acquire.
  virtual void Release() = 0;
  // This console is on the screen again: the switch acknowledged; the
  // console then shows the picture again (Refresh).
  virtual void Acquire() = 0;
  // The console in text mode with automatic switching again.
  virtual void HandBack() = 0;
};

}  // namespace barchart::platform
