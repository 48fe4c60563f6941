package com.vyr.xk;

public class XKGMO {
    public int version = 2;
    public int options, matchOptions = 3;
    public int waitInterval;
    public String resolvedQueueName;
    public char groupStatus = '?', segmentStatus = '?', segmentation = '?';
    public int getVersion() { return version; }
}
