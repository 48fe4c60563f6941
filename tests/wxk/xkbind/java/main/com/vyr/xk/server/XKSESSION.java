package com.vyr.xk.server;

import com.vyr.xk.Pint;
import com.vyr.xk.XKGMO;
import com.vyr.xk.XKMD;
import com.vyr.xk.XKOD;
import com.vyr.xk.XKPMO;

/** The queuing calls through the native binding libxkjbnd01. */
public class XKSESSION {
    static { System.loadLibrary("xkjbnd01"); }

    public static native void _XKCONN(String name, Pint hconn, Pint cc, Pint rc);
    public static native void _XKCONNX(String name, int options, Pint hconn, Pint cc, Pint rc);
    public static native void _XKDISC(Pint hconn, Pint cc, Pint rc);
    public static native void _XKOPEN(int hconn, XKOD od, int options, Pint hobj, Pint cc, Pint rc);
    public static native void _XKCLOSE(int hconn, Pint hobj, int options, Pint cc, Pint rc);
    public static native void _XKGET(int hconn, int hobj, XKMD md, XKGMO gmo, int bufferLength,
                                     byte[] buffer, Pint dataLength, Pint cc, Pint rc);
    public static native void _XKPUT(int hconn, int hobj, XKMD md, XKPMO pmo, int bufferLength,
                                     byte[] buffer, Pint cc, Pint rc);
    public static native void _XKPUT1(int hconn, XKOD od, XKMD md, XKPMO pmo, int bufferLength,
                                      byte[] buffer, Pint cc, Pint rc);
    public static native void _XKINQ(int hconn, int hobj, int selectorCount, int[] selectors,
                                     int intAttrCount, int[] intAttrs, int charAttrLength,
                                     byte[] charAttrs, Pint cc, Pint rc);
    public static native void _XKSET(int hconn, int hobj, int selectorCount, int[] selectors,
                                     int intAttrCount, int[] intAttrs, int charAttrLength,
                                     byte[] charAttrs, Pint cc, Pint rc);
    public static native void _XKCMIT(int hconn, Pint cc, Pint rc);
    public static native void _XKBACK(int hconn, Pint cc, Pint rc);
    public static native void _XKBEGIN(int hconn, Object beginOptions, Pint cc, Pint rc);
}
