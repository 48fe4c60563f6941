package com.vyr.xk;

public class XKOD {
    public int Version = 1;
    public int ObjectType = 1;
    public String ObjectName, ObjectQMgrName, DynamicQName = "VDX.*", AlternateUserId;
    public int KnownDestCount = -1, UnknownDestCount = -1, InvalidDestCount = -1;
    public XKObjectRecord[] objectRecords;
    public XKResponseRecord[] responseRecords;
    /** What the natives take as the record count; the list's own length unless set. */
    public int recordCount = -1;

    public int GetNumberofRecords() {
        if (recordCount >= 0) return recordCount;
        return objectRecords == null ? 0 : objectRecords.length;
    }
}
