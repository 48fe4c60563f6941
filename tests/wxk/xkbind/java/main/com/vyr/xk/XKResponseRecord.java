package com.vyr.xk;

public class XKResponseRecord {
    public int completionCode = -1;
    public int reason = -1;
}
