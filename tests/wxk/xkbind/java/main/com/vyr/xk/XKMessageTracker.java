package com.vyr.xk;

/** One put-message record of a distribution list. */
public class XKMessageTracker {
    public byte[] messageId;
    public byte[] correlationId;
    public byte[] groupId;
    public int feedback;
    public byte[] accountingToken;
}
