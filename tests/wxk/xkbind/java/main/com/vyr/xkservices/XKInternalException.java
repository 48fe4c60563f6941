package com.vyr.xkservices;

import java.util.ArrayList;
import java.util.List;

/** Records what the natives report as internal errors: "location text". */
public class XKInternalException {
    public static final List<String> logged = new ArrayList<>();
    public static synchronized void logXKInternalException(int location, String text) {
        logged.add(location + " " + text);
    }
}
