package com.vyr.xk.test;

import com.vyr.xk.*;
import com.vyr.xk.server.XKSESSION;
import com.vyr.xkservices.Trace;
import com.vyr.xkservices.XKInternalException;
import java.nio.charset.StandardCharsets;
import java.util.*;
import java.util.concurrent.*;
import java.util.concurrent.atomic.*;

/** Drives the natives against queue manager QM1; prints "PASS what" or "FAIL what: detail"
 *  per check and exits 1 when any check failed. */
public class Driver {
    static final String QM = System.getProperty("xk.qmgr", "QM1"), Q = "SYSTEM.DEFAULT.LOCAL.QUEUE";
    static boolean failed;

    static void check(String what, boolean ok, Object detail) {
        System.out.println((ok ? "PASS " : "FAIL ") + what + (ok ? "" : ": " + detail));
        if (!ok) failed = true;
    }
    static void codes(String what, int cc, int rc, Pint c, Pint r) {
        check(what, c.x == cc && r.x == rc, c.x + "/" + r.x);
    }
    static byte[] text(String s) { return s.getBytes(StandardCharsets.ISO_8859_1); }
    static String text(byte[] b, int n) { return new String(b, 0, n, StandardCharsets.ISO_8859_1); }

    static int connect() {
        Pint h = new Pint(-1), c = new Pint(-1), r = new Pint(-1);
        XKSESSION._XKCONN(QM, h, c, r);
        if (c.x != 0) throw new IllegalStateException("connect " + c.x + "/" + r.x);
        return h.x;
    }
    static int open(int h, String q, int options) {
        XKOD od = new XKOD();
        od.ObjectName = q;
        Pint o = new Pint(-1), c = new Pint(), r = new Pint();
        XKSESSION._XKOPEN(h, od, options, o, c, r);
        if (c.x != 0) throw new IllegalStateException("open " + c.x + "/" + r.x);
        return o.x;
    }
    static void put(int h, int o, byte[] data, int options) {
        XKMD md = new XKMD();
        XKPMO pmo = new XKPMO();
        pmo.options = options;
        Pint c = new Pint(), r = new Pint();
        XKSESSION._XKPUT(h, o, md, pmo, data.length, data, c, r);
        if (c.x != 0) throw new IllegalStateException("put " + c.x + "/" + r.x);
    }
    static int get(int h, int o, byte[] buffer, Pint c, Pint r) {
        XKMD md = new XKMD();
        XKGMO gmo = new XKGMO();
        gmo.options = 0x44; // no syncpoint, accept truncated
        Pint len = new Pint(-1);
        XKSESSION._XKGET(h, o, md, gmo, buffer.length, buffer, len, c, r);
        return len.x;
    }

    // ---- Each native against the queue manager ----------------------------------------------
    static void calls() {
        Pint h = new Pint(-1), c = new Pint(), r = new Pint();
        XKSESSION._XKCONN(QM, h, c, r);
        codes("connect", 0, 0, c, r);
        check("connect gives a handle", h.x > 0, h.x);
        Pint h2 = new Pint(-1);
        XKSESSION._XKCONNX(QM, 0, h2, c, r);
        codes("connect with options on a connected thread", 1, 2002, c, r);
        check("connect with options gives the thread's handle", h2.x == h.x, h2.x);

        XKOD od = new XKOD();
        od.ObjectName = Q;
        Pint o = new Pint(-1);
        XKSESSION._XKOPEN(h.x, od, 0x32, o, c, r);
        codes("open", 0, 0, c, r);
        check("open resolves the queue manager", od.ObjectQMgrName.startsWith(QM), od.ObjectQMgrName);

        byte[] hundred = new byte[100];
        for (int i = 0; i < 100; ++i) hundred[i] = (byte) ('a' + i % 26);
        XKMD md = new XKMD();
        md.messageId = text("MESSAGE-IDENTIFIER-THAT-IS-LONGER-THAN-24");
        md.correlationId = text("CORREL");
        md.replyToQueueName = "REPLY.Q";
        XKPMO pmo = new XKPMO();
        XKSESSION._XKPUT(h.x, o.x, md, pmo, 100, hundred, c, r);
        codes("put", 0, 0, c, r);
        check("put resolves the queue", pmo.resolvedQueueName.startsWith(Q), pmo.resolvedQueueName);

        XKMD got = new XKMD();
        XKGMO gmo = new XKGMO();
        gmo.options = 0x45; // wait, no syncpoint, accept truncated
        gmo.waitInterval = 1000;
        byte[] ten = new byte[10];
        Pint len = new Pint(-1);
        XKSESSION._XKGET(h.x, o.x, got, gmo, 10, ten, len, c, r);
        codes("get of 10 bytes of 100", 1, 2079, c, r);
        check("get copies 10 bytes", text(ten, 10).equals(text(hundred, 10)), text(ten, 10));
        check("get gives the whole length", len.x == 100, len.x);
        check("message identifier cut at 24", text(got.messageId, 24).equals("MESSAGE-IDENTIFIER-THAT-"),
              text(got.messageId, got.messageId.length));
        byte[] correl = new byte[24];
        System.arraycopy(text("CORREL"), 0, correl, 0, 6);
        check("a short correlation identifier is zero padded", Arrays.equals(got.correlationId, correl),
              Arrays.toString(got.correlationId));
        check("reply queue: NUL padded, not blank", got.replyToQueueName.equals("REPLY.Q"),
              "[" + got.replyToQueueName + "]");
        check("format keeps its trailing blanks", got.format.equals("        "), "[" + got.format + "]");
        check("put date becomes a calendar", got.putDateTime != null, got.putDate + " " + got.putTime);
        check("get resolves the queue", gmo.resolvedQueueName.startsWith(Q), gmo.resolvedQueueName);

        // Get with completion code 2 leaves everything as it was.
        XKMD untouched = new XKMD();
        untouched.userId = "KEEP";
        XKGMO gmo2 = new XKGMO();
        gmo2.resolvedQueueName = "KEEP";
        byte[] keep = text("keep");
        Pint keepLen = new Pint(77);
        XKSESSION._XKGET(h.x, o.x, untouched, gmo2, 4, keep, keepLen, c, r);
        codes("get from an empty queue", 2, 2033, c, r);
        check("failed get leaves the Java side alone", untouched.userId.equals("KEEP") && untouched.messageId == null
              && gmo2.resolvedQueueName.equals("KEEP") && text(keep, 4).equals("keep") && keepLen.x == 77, "changed");

        int[] sel = {3, 2016};
        int[] ints = {-5};
        byte[] chars = new byte[48];
        XKSESSION._XKINQ(h.x, o.x, 2, sel, 1, ints, 48, chars, c, r);
        codes("inquire", 0, 0, c, r);
        check("inquire gives the depth", ints[0] == 0, ints[0]);
        check("inquire gives the name", text(chars, 48).startsWith(Q), text(chars, 48));
        int[] badSel = {3, 99999};
        int[] ints2 = {-5};
        XKSESSION._XKINQ(h.x, o.x, 2, badSel, 1, ints2, 0, null, c, r);
        check("inquire with a bad selector fails", c.x == 2, c.x + "/" + r.x);
        check("arrays come back even on failure", badSel[0] == 3 && badSel[1] == 99999, Arrays.toString(badSel));

        Pint setObj = new Pint(-1);
        XKOD sod = new XKOD();
        sod.ObjectName = Q;
        XKSESSION._XKOPEN(h.x, sod, 0x40, setObj, c, r);
        XKSESSION._XKSET(h.x, setObj.x, 1, new int[] {10}, 1, new int[] {1}, 0, null, c, r);
        codes("set", 0, 0, c, r);
        XKSESSION._XKSET(h.x, setObj.x, 1, new int[] {10}, 1, new int[] {0}, 0, null, c, r);
        XKSESSION._XKCLOSE(h.x, setObj, 0, c, r);

        put(h.x, o.x, text("in unit"), 2);
        XKSESSION._XKBACK(h.x, c, r);
        codes("back out", 0, 0, c, r);
        check("backed-out put is gone", get(h.x, o.x, new byte[10], c, r) == -1 && r.x == 2033, r.x);
        put(h.x, o.x, text("committed"), 2);
        XKSESSION._XKCMIT(h.x, c, r);
        codes("commit", 0, 0, c, r);
        byte[] b = new byte[20];
        check("committed put stays", get(h.x, o.x, b, c, r) == 9 && text(b, 9).equals("committed"), r.x);

        XKSESSION._XKBEGIN(h.x, null, c, r);
        codes("begin", 2, 2012, c, r);
        Pint pc = new Pint(-7), pr = new Pint(-8);
        XKSESSION._XKPUT1(h.x, od, new XKMD(), new XKPMO(), 0, null, pc, pr);
        codes("put1 leaves its codes untouched", -7, -8, pc, pr);

        XKSESSION._XKCLOSE(h.x, o, 0, c, r);
        codes("close", 0, 0, c, r);
        check("close resets the handle", o.x == -1, o.x);
        XKSESSION._XKDISC(h, c, r);
        codes("disconnect", 0, 0, c, r);
        check("disconnect resets the handle", h.x == -1, h.x);
        XKSESSION._XKDISC(h, c, r);
        codes("disconnect of no connection", 2, 2018, c, r);
        XKSESSION._XKCONNX(QM, 0, h, c, r);
        codes("connect with options", 0, 0, c, r);
        XKSESSION._XKBEGIN(h.x + 100, null, c, r);
        codes("begin on an unknown handle", 2, 2018, c, r);
        XKSESSION._XKDISC(h, c, r);
        codes("disconnect after connect with options", 0, 0, c, r);
    }

    // ---- Distribution lists ------------------------------------------------------------------
    static void distlist() {
        int h = connect();
        XKOD od = new XKOD();
        od.Version = 2;
        od.objectRecords = new XKObjectRecord[] {new XKObjectRecord("JQ.A", ""),
            new XKObjectRecord("JQ.B", null), new XKObjectRecord("JQ.C", "")};
        od.responseRecords = new XKResponseRecord[] {new XKResponseRecord(), new XKResponseRecord(),
            new XKResponseRecord()};
        Pint o = new Pint(-1), c = new Pint(), r = new Pint();
        XKSESSION._XKOPEN(h, od, 0x10, o, c, r);
        codes("open a list of three", 0, 0, c, r);
        check("three known destinations", od.KnownDestCount == 3 && od.UnknownDestCount == 0
              && od.InvalidDestCount == 0, od.KnownDestCount);
        check("response records written", od.responseRecords[2].completionCode == 0
              && od.responseRecords[2].reason == 0, od.responseRecords[2].completionCode);
        for (int mask : new int[] {1, 8, 31}) {
            XKPMO pmo = new XKPMO();
            pmo.version = 2;
            pmo.putMsgRecordFields = mask;
            pmo.responseRecords = new XKResponseRecord[] {new XKResponseRecord(), new XKResponseRecord(),
                new XKResponseRecord()};
            pmo.putMessageRecords = new XKMessageTracker[3];
            for (int i = 0; i < 3; ++i) {
                XKMessageTracker t = new XKMessageTracker();
                t.messageId = text("ID-" + mask + "-" + i);
                t.feedback = 300 + i;
                t.accountingToken = text("TOKEN" + i);
                pmo.putMessageRecords[i] = t;
            }
            XKSESSION._XKPUT(h, o.x, new XKMD(), pmo, 4, text("list"), c, r);
            codes("put with records of mask " + mask, 0, 0, c, r);
            check("mask " + mask + ": three known", pmo.knownDestCount == 3, pmo.knownDestCount);
            check("mask " + mask + ": responses", pmo.responseRecords[1].completionCode == 0, pmo.responseRecords[1].completionCode);
        }
        // Each queue got three messages; with mask 8 the records carried each feedback.
        int feedbackSeen = 0;
        String[] queues = {"JQ.A", "JQ.B", "JQ.C"};
        for (int i = 0; i < 3; ++i) {
            int q = open(h, queues[i], 0x2);
            for (int n = 0; n < 3; ++n) {
                XKMD md = new XKMD();
                XKGMO gmo = new XKGMO();
                gmo.options = 4;
                byte[] b = new byte[10];
                Pint len = new Pint();
                XKSESSION._XKGET(h, q, md, gmo, 10, b, len, c, r);
                check("list message " + queues[i] + " " + n, c.x == 0 && len.x == 4, c.x + "/" + r.x);
                if (md.feedback == 300 + i) ++feedbackSeen;
                if (n == 0) check("mask 1 gives each its message identifier",
                                  text(md.messageId, 7).equals("ID-1-" + i + "\0"), text(md.messageId, 7));
            }
        }
        // masks 8 and 31 carry feedback: two messages on each queue with its record's value
        check("mask 8 carries each record's feedback", feedbackSeen == 6, feedbackSeen);

        // Version 1 ignores the arrays, however wrong they are.
        XKOD v1 = new XKOD();
        v1.ObjectName = "JQ.A";
        v1.objectRecords = new XKObjectRecord[] {null};
        v1.recordCount = 5;
        Pint o1 = new Pint(-1);
        XKSESSION._XKOPEN(h, v1, 0x10, o1, c, r);
        codes("a version-1 descriptor ignores the record arrays", 0, 0, c, r);
        check("48-character name fills the field", longName(h), "");
    }

    static boolean longName(int h) {
        // A name of 48 fills the field with no terminator; a longer one is cut to the same 48.
        String name = "Q23456789012345678901234567890123456789012345678";
        for (String given : new String[] {name, name + "TOOLONG"}) {
            XKOD od = new XKOD();
            od.ObjectName = given;
            Pint o = new Pint(-1), c = new Pint(), r = new Pint();
            XKSESSION._XKOPEN(h, od, 0x10, o, c, r);
            if (c.x != 0 || !od.ObjectName.equals(name)) return false;
        }
        return true;
    }

    // ---- Trace -------------------------------------------------------------------------------
    static void trace() {
        Trace.on = true;
        Pint h = new Pint(-1), c = new Pint(), r = new Pint();
        XKSESSION._XKCONN(QM, h, c, r);
        XKSESSION._XKCMIT(h.x, c, r);
        XKSESSION._XKBEGIN(h.x, null, c, r);
        XKSESSION._XKPUT1(0, null, null, null, 0, null, c, r);
        List<String> rec = new ArrayList<>(Trace.records);
        String cls = "com.vyr.xk.server_XKSESSION";
        for (String m : new String[] {"_XKCONN", "_XKCMIT", "_XKBEGIN", "_XKPUT1"}) {
            check("entry of " + m, rec.contains("entry " + cls + " " + m), rec);
            check("exit of " + m, rec.contains("exit " + cls + " " + m), rec);
        }
        check("connect traces its name", rec.contains("trace2 " + cls + " Queue manager:QM1"), rec);
        check("connect traces its codes at level 2", rec.contains("trace2 " + cls + " CompCode:  0")
              && rec.contains("trace2 " + cls + " Reason: 0"), rec);
        check("begin traces its codes", rec.contains("trace2 " + cls + " Reason: 2012"), rec);
        check("commit traces no codes", rec.indexOf("entry " + cls + " _XKCMIT") + 1
              == rec.indexOf("exit " + cls + " _XKCMIT"), rec);
        Trace.on = false;
        Trace.clear();
        XKSESSION._XKCMIT(h.x, c, r);
        XKSESSION._XKCMIT(h.x, c, r);
        check("trace off: nothing", Trace.records.isEmpty(), Trace.records);
        XKSESSION._XKDISC(h, c, r);
    }

    // ---- Hostile arguments ----------------------------------------------------------------------
    static void hostile() {
        int h = connect();
        int o = open(h, Q, 0x32);
        Pint c = new Pint(), r = new Pint();
        int max = Integer.MAX_VALUE;
        // buffer length, array length (-1 null), reason; the valid ones reach the queue manager
        int[][] buffers = {{11, 10, 2005}, {-1, 10, 2005}, {max, 10, 2005}, {1, -1, 2005},
                           {0, -1, 2033}, {10, 10, 2033}};
        for (String call : new String[] {"get", "put"}) {
            for (int[] t : buffers) {
                byte[] b = t[1] < 0 ? null : new byte[t[1]];
                c.x = r.x = -1;
                if (call.equals("get")) XKSESSION._XKGET(h, o, new XKMD(), new XKGMO(), t[0], b, new Pint(), c, r);
                else XKSESSION._XKPUT(h, o, new XKMD(), new XKPMO(), t[0], b, c, r);
                int want = t[2] == 2033 && call.equals("put") ? 0 : t[2];
                check(call + " length " + t[0] + " array " + t[1], r.x == want && (want == 0 || c.x == 2),
                      c.x + "/" + r.x);
            }
        }
        // Drain what the good puts left.
        while (get(h, o, new byte[10], c, r) >= 0) {}
        // selector count, int count, char length, array sizes, expected reason
        int[][] attrs = {{3, 1, 0, 2, 1, 0, 2065}, {-1, 1, 0, 2, 1, 0, 2065}, {max, 1, 0, 2, 1, 0, 2065},
                         {1, 2, 0, 1, 1, 0, 2021}, {1, -1, 0, 1, 1, 0, 2021}, {1, max, 0, 1, 1, 0, 2021},
                         {1, 0, 49, 1, 0, 48, 2006}, {1, 0, -1, 1, 0, 48, 2006}, {1, 0, max, 1, 0, 48, 2006},
                         {1, 1, 0, -1, 1, 0, 2065}, {1, 1, 0, 1, -1, 0, 2021}, {0, 0, 1, 0, 0, -1, 2006},
                         {1, 1, 0, 1, 1, 0, 0}};
        for (int[] t : attrs) {
            int[] sel = t[3] < 0 ? null : new int[t[3]];
            if (sel != null) Arrays.fill(sel, 3);
            int[] ints = t[4] < 0 ? null : new int[t[4]];
            byte[] chars = t[5] < 0 ? null : new byte[t[5]];
            String what = "counts " + t[0] + "," + t[1] + "," + t[2] + " arrays " + t[3] + "," + t[4] + "," + t[5];
            c.x = r.x = -1;
            XKSESSION._XKINQ(h, o, t[0], sel, t[1], ints, t[2], chars, c, r);
            check("inquire " + what, r.x == t[6] && (t[6] == 0 || c.x == 2), c.x + "/" + r.x);
            if (t[6] != 0) {
                c.x = r.x = -1;
                XKSESSION._XKSET(h, o, t[0], sel, t[1], ints, t[2], chars, c, r);
                check("set " + what, c.x == 2 && r.x == t[6], c.x + "/" + r.x);
            }
        }
        // Record counts against the record arrays.
        Object[][] ods = {{4, 3, 3, 2155}, {3, 2, 3, 2155}, {3, 3, 2, 2156}, {3, -1, 3, 2155}, {3, 3, -2, 2155}};
        for (Object[] t : ods) {
            XKOD od = new XKOD();
            od.Version = 2;
            od.recordCount = (Integer) t[0];
            int n = (Integer) t[1];
            od.objectRecords = n < 0 ? null : new XKObjectRecord[n];
            for (int i = 0; i < Math.max(n, 0); ++i) od.objectRecords[i] = new XKObjectRecord("JQ.A", "");
            int m = (Integer) t[2];
            if (m == -2) od.objectRecords[1] = null;
            else od.responseRecords = new XKResponseRecord[m];
            Pint ho = new Pint(-1);
            c.x = r.x = -1;
            XKSESSION._XKOPEN(h, od, 0x10, ho, c, r);
            check("open count " + t[0] + " records " + n + " responses " + m, c.x == 2 && r.x == (Integer) t[3]
                  && ho.x == -1, c.x + "/" + r.x);
        }
        // with no record array given the call itself finds the count unbacked
        Object[][] pmos = {{3, 2, 3, 1, 2156}, {3, 3, 2, 1, 2159}, {3, 0, 2, 0, 2154}};
        for (Object[] t : pmos) {
            XKPMO pmo = new XKPMO();
            pmo.version = 2;
            pmo.recordCount = (Integer) t[0];
            pmo.responseRecords = new XKResponseRecord[(Integer) t[1]];
            Arrays.setAll(pmo.responseRecords, i -> new XKResponseRecord());
            pmo.putMessageRecords = new XKMessageTracker[(Integer) t[2]];
            Arrays.setAll(pmo.putMessageRecords, i -> new XKMessageTracker());
            pmo.putMsgRecordFields = (Integer) t[3];
            c.x = r.x = -1;
            XKSESSION._XKPUT(h, o, new XKMD(), pmo, 1, new byte[1], c, r);
            check("put count " + t[0] + " responses " + t[1] + " records " + t[2] + " mask " + t[3],
                  c.x == 2 && r.x == (Integer) t[4], c.x + "/" + r.x);
        }
        check("nothing was put", get(h, o, new byte[10], c, r) == -1 && r.x == 2033, r.x);
        c.x = r.x = -1;
        XKSESSION._XKGET(h, o, null, new XKGMO(), 0, null, new Pint(), c, r);
        codes("get with no descriptor object", 2, 2195, c, r);
    }

    // ---- Broken Java classes: each native that meets one answers 2/2195 ------------------------
    static void broken(String call) {
        Pint c = new Pint(), r = new Pint();
        if (call.equals("connect")) {
            XKSESSION._XKCONN(QM, new Pint(), c, r);
        } else {
            int h = connect();
            int o = open(h, Q, 0x12);
            if (call.equals("put")) XKSESSION._XKPUT(h, o, new XKMD(), new XKPMO(), 1, new byte[1], c, r);
            else XKSESSION._XKGET(h, o, new XKMD(), new XKGMO(), 1, new byte[1], new Pint(), c, r);
        }
        codes(call + " with a broken class", 2, 2195, c, r);
        System.out.println("LOGGED " + XKInternalException.logged);
    }

    // ---- Threads ---------------------------------------------------------------------------------
    static void threads(int threads, int messages) throws Exception {
        CyclicBarrier start = new CyclicBarrier(threads);
        AtomicInteger puts = new AtomicInteger(), gets = new AtomicInteger(), calls = new AtomicInteger();
        List<Thread> all = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Thread th = new Thread(() -> {
                try {
                    start.await();
                    int h = connect();
                    int o = open(h, Q, 0x12);
                    calls.addAndGet(2);
                    byte[] data = new byte[64], buffer = new byte[64];
                    for (int i = 0; i < messages; ++i) {
                        put(h, o, data, 4);
                        puts.incrementAndGet();
                        Pint c = new Pint(), r = new Pint();
                        if (get(h, o, buffer, c, r) == 64) gets.incrementAndGet();
                        calls.addAndGet(2);
                    }
                    Pint c = new Pint(), r = new Pint();
                    XKSESSION._XKDISC(new Pint(h), c, r);
                    calls.incrementAndGet();
                } catch (Exception e) {
                    System.out.println("FAIL thread: " + e);
                    failed = true;
                }
            });
            all.add(th);
            th.start();
        }
        for (Thread th : all) th.join();
        check("puts", puts.get() == threads * messages, puts.get());
        check("gets", gets.get() == threads * messages, gets.get());
        check("one trace set-up", Trace.isOnCalls.get() == calls.get() + 1,
              Trace.isOnCalls.get() + " isOn for " + calls.get() + " calls");
    }

    static void unitOfWork() throws Exception {
        int h = connect();
        int o = open(h, Q, 0x10);
        for (int i = 0; i < 3; ++i) put(h, o, text("uncommitted"), 2);
        System.out.println("READY");
        System.out.flush();
        Thread.sleep(60000);
    }

    static void bench(int threads, int messages) throws Exception {
        CyclicBarrier start = new CyclicBarrier(threads + 1);
        List<Thread> all = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Thread th = new Thread(() -> {
                try {
                    int h = connect();
                    int o = open(h, Q, 0x12);
                    byte[] data = new byte[1024], buffer = new byte[1024];
                    for (int i = 0; i < messages / 10 + 1; ++i) { // warm up
                        put(h, o, data, 4);
                        get(h, o, buffer, new Pint(), new Pint());
                    }
                    start.await();
                    for (int i = 0; i < messages; ++i) {
                        put(h, o, data, 4);
                        get(h, o, buffer, new Pint(), new Pint());
                    }
                    XKSESSION._XKDISC(new Pint(h), new Pint(), new Pint());
                } catch (Exception e) {
                    failed = true;
                }
            });
            all.add(th);
            th.start();
        }
        start.await();
        long t0 = System.nanoTime();
        for (Thread th : all) th.join();
        System.out.println("MICROS " + (System.nanoTime() - t0) / 1000.0 / ((double) threads * messages));
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "calls" -> calls();
            case "distlist" -> distlist();
            case "trace" -> trace();
            case "hostile" -> hostile();
            case "broken" -> broken(args[1]);
            case "threads" -> threads(8, 1000);
            case "uow" -> unitOfWork();
            case "bench" -> bench(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
            default -> { System.out.println("FAIL unknown scenario " + args[0]); failed = true; }
        }
        System.out.println(failed ? "FAILED" : "DONE");
        System.exit(failed ? 1 : 0);
    }
}
