package com.vyr.xkservices;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/** Records every call of the natives' trace. */
public class Trace {
    public static volatile boolean on = false;
    public static final AtomicInteger isOnCalls = new AtomicInteger();
    public static final List<String> records = new ArrayList<>();

    public static boolean isOn() { isOnCalls.incrementAndGet(); return on; }
    public static synchronized void entry(String cls, String method) { records.add("entry " + cls + " " + method); }
    public static synchronized void exit(String cls, String method) { records.add("exit " + cls + " " + method); }
    public static synchronized void trace(String cls, String text) { records.add("trace " + cls + " " + text); }
    public static synchronized void trace(int level, String cls, String text) {
        records.add("trace" + level + " " + cls + " " + text);
    }
    public static synchronized void clear() { records.clear(); }
}
