package com.vyr.xk;

public class XKObjectRecord {
    public String objectName;
    public String objectQMgrName;
    public XKObjectRecord(String objectName, String objectQMgrName) {
        this.objectName = objectName;
        this.objectQMgrName = objectQMgrName;
    }
}
