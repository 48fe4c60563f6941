// The queue's attributes and the setters of those an application may change.
#include "object_support.h"
#include "queue_list.h"

// Binds each queue attribute to its selector, and text attributes also to their width, so that the
// accessors come down to inquire or inquireText and the setters to set. Nothing is cached: each
// call goes to the queue again and needs it open for inquiry or for setting. The forms returning
// bool report failure directly. The forms returning a value give -2 for a failed number or the
// unchanged default FjoStr for a failed text, and the reason is then in the object's codes.
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, backoutRequeueName, 2019, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, backoutThreshold, 22)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, baseQueueName, 2002, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, clusterName, 2029, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, clusterNamelistName, 2030, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, creationDate, 2004, 12)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, creationTime, 2005, 8)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, currentDepth, 3)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, defaultBind, 61)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, defaultInputOpenOption, 4)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, defaultPersistence, 5)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, defaultPriority, 6)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, definitionType, 7)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, depthHighEvent, 43)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, depthHighLimit, 40)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, depthLowEvent, 44)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, depthLowLimit, 41)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, depthMaximumEvent, 42)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, distributionLists, 34)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, hardenGetBackout, 8)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, indexType, 57)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, inhibitGet, 9)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, inhibitPut, 10)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, initiationQueueName, 2008, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, maximumDepth, 15)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, maximumMessageLength, 13)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, messageDeliverySequence, 16)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, openInputCount, 17)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, openOutputCount, 18)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, processName, 2012, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, queueType, 20)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, remoteQueueManagerName, 2017, 48)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, remoteQueueName, 2018, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, retentionInterval, 21)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, scope, 45)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, serviceInterval, 54)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, serviceIntervalEvent, 46)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, shareability, 23)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, storageClass, 2022, 8)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, transmissionQueueName, 2024, 48)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, triggerControl, 24)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoQue, triggerData, 2023, 64)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, triggerDepth, 29)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, triggerMessagePriority, 26)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, triggerType, 28)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoQue, usage, 12)

bool FjoQue::setDistributionLists(const long value) { return set(34, value); }
// Uses selector 9 just as the inhibitGet accessor does; each setter must keep the number of its
// accessor, or a value set would not be the one read back.
bool FjoQue::setInhibitGet(const long value) { return set(9, value); }
bool FjoQue::setInhibitPut(const long value) { return set(10, value); }
bool FjoQue::setTriggerControl(const long value) { return set(24, value); }
// The range check in set applies: a depth of 3000000000 does not fit 32 bits and is refused before
// XKSET is reached.
bool FjoQue::setTriggerDepth(const long value) { return set(29, value); }
bool FjoQue::setTriggerMessagePriority(const long value) { return set(26, value); }
bool FjoQue::setTriggerType(const long value) { return set(28, value); }
// The width of 64 equals that of the triggerData accessor, and set hands over the whole field even
// when data is shorter.
bool FjoQue::setTriggerData(const char* data) { return set(2023, data, 64); }
