package com.vyr.xk;

public class XKGMO {
    public int version = 2;
    public int options, waitInterval, matchOptions = 3;
    public String resolvedQueueName;
    public char groupStatus = '?', segmentStatus = '?', segmentation = '?';
}
