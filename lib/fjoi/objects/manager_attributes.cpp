// The queue manager's name, description and attributes, inquired on the queue-manager object.
#include <cstring>

#include "fields.h"
#include "fjo_objects.h"
#include "object_support.h"

// Answers from the descriptor when it holds a name and asks the queue manager otherwise. The
// answer is stored in the descriptor, so the next call needs no inquiry.
bool FjoMgr::name(FjoStr& name) {
  XKOD& od = descriptor();
  if (od.ObjectName[0] == '\0' || od.ObjectName[0] == '*' || od.ObjectName[0] == ' ') {
    // Clears leftovers such as blanks or a leading '*', so that a failed inquiry is not mistaken
    // for a name.
    std::memset(od.ObjectName, 0, sizeof od.ObjectName);
    char* into = od.ObjectName;
    inquire(2015, into, XK_Q_MGR_NAME_LENGTH);
  }
  name = fjo::fieldText(od.ObjectName, XK_Q_MGR_NAME_LENGTH);
  // The result of the inquiry is not tested; an empty name stands for failure.
  return name.length() != 0;
}

bool FjoMgr::description(FjoStr& description) { return inquireText(2014, 64, description); }

// The width of an exit name depends on the platform, which is inquired first: value 1 gives 8,
// value 4 gives 20 and others give 128. A return of 0 means that the platform could not be read.
unsigned int FjoMgr::exitNameWidth() {
  long value = 0;
  if (!platform(value)) return 0;
  return value == 1 ? 8 : value == 4 ? 20 : 128;
}

bool FjoMgr::exitName(long selector, FjoStr& value) {
  // A width of 0 stops here, so the codes left by the failed platform inquiry are not replaced by
  // a second call.
  unsigned int width = exitNameWidth();
  return width != 0 && inquireText(selector, width, value);
}

bool FjoMgr::channelAutoDefinitionExit(FjoStr& value) { return exitName(2026, value); }
// This form drops the success flag, so a caller who must tell an empty exit name from a failure
// needs the one with the parameter.
FjoStr FjoMgr::channelAutoDefinitionExit() {
  FjoStr value;
  channelAutoDefinitionExit(value);
  return value;
}
bool FjoMgr::clusterWorkLoadExit(FjoStr& value) { return exitName(2033, value); }
FjoStr FjoMgr::clusterWorkLoadExit() {
  FjoStr value;
  clusterWorkLoadExit(value);
  return value;
}

// The number is the selector to inquire; text attributes add their width, such as 2034 and 32 for
// clusterWorkLoadData. The platform method used by exitNameWidth comes from this list.
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, authorityEvent, 47)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, channelAutoDefinition, 55)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, channelAutoDefinitionEvent, 56)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, characterSet, 2)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, clusterWorkLoadData, 2034, 32)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, clusterWorkLoadLength, 58)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, commandInputQueueName, 2003, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, commandLevel, 31)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, deadLetterQueueName, 2006, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, defaultTransmissionQueueName, 2025, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, distributionLists, 34)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, inhibitEvent, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, localEvent, 49)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, maximumHandles, 11)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, maximumMessageLength, 13)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, maximumPriority, 14)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, maximumUncommittedMessages, 33)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, performanceEvent, 53)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, platform, 32)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, remoteEvent, 50)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, repositoryName, 2035, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoMgr, repositoryNamelistName, 2036, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, startStopEvent, 52)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, syncPointAvailability, 30)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoMgr, triggerInterval, 25)
