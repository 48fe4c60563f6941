package com.vyr.xk;

public class XKPMO {
    public int version = 1;
    public int options = 4, contextReferenceHandle, knownDestCount = -1, unknownDestCount = -1,
        invalidDestCount = -1, putMsgRecordFields;
    public String resolvedQueueName, resolvedQueueManagerName;
    public XKMessageTracker[] putMessageRecords;
    public XKResponseRecord[] responseRecords;
    public int recordCount = -1;

    public int getNumResponseRecords() {
        if (recordCount >= 0) return recordCount;
        return responseRecords == null ? 0 : responseRecords.length;
    }
}
