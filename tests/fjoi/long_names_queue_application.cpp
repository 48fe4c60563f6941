// An application of the queue classes, written with the long class names.
#include <fjoc.h>

#include <cstdio>

// Uses the queue classes under their long names and ties a queue to a manager and a distribution
// list, with no explicit connect or open. Exits with 0 when that queue is the list's first member.
int main() {
  FjoQueueManager manager;
  FjoQueue queue("SYSTEM.DEFAULT.LOCAL.QUEUE");
  queue.setConnectionReference(&manager);
  FjoDistributionList list;
  queue.setDistributionListReference(&list);
  FjoPutMessageOptions options;
  options.setSyncPointParticipation(1);
  FjoNamelist names("NL");
  FjoProcess process("PROC");
  FjoMessage message;
  ensureNewIdsReturned(message, options);
  FjoObject& object = queue;
  std::printf("%ld %ld %d\n", object.openOptions(), FjoObject::behavior(),
              int(names.isOpen() || process.isOpen()));
  return list.firstMember() == &queue ? 0 : 1;
}
