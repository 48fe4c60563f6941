// An application of the class library, written with the long class names.
#include <fjob.h>

#include <cstdio>

int main() {
  FjoMessage message;
  FjoString text("hello");
  FjoDeadLetterHeader deadLetter;
  deadLetter.setDestinationQueueName("Q1");
  if (!message.writeItem(text) || !message.writeItem(deadLetter)) return 1;
  message.setDataOffset(0);
  FjoDeadLetterHeader back;
  FjoTrigger trigger;
  FjoGetMessageOptions3 options;
  FjoTELKBridgeHeader telk;
  std::printf("%u %d %ld\n", message.messageLength(), message.readItem(back),
              long(options.options().version + telk.version()));
  return trigger.completionCode() == 0 ? 0 : 1;
}
