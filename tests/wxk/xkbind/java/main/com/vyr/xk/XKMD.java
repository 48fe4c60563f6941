package com.vyr.xk;

import java.util.GregorianCalendar;

public class XKMD {
    public int version = 2;
    public int report, messageType = 8, expiry = -1, feedback, encoding = 546, characterSet,
        priority = -1, persistence = 0, backoutCount, putApplicationType;
    public String format = "        ", replyToQueueName, replyToQueueManagerName, userId,
        applicationIdData, putApplicationName, putDate, putTime, applicationOriginData;
    public byte[] messageId, correlationId, accountingToken;
    public GregorianCalendar putDateTime;
    public byte[] groupId;
    public int messageSequenceNumber = 1, offset, messageFlags, originalLength = -1;

    public int getVersion() { return version; }

    /** From the descriptor's date (YYYYMMDD) and time (HHMMSSTH); null when they are not that. */
    public GregorianCalendar getDateAndTime(String date, String time) {
        try {
            GregorianCalendar c = new GregorianCalendar(Integer.parseInt(date.substring(0, 4)),
                Integer.parseInt(date.substring(4, 6)) - 1, Integer.parseInt(date.substring(6, 8)),
                Integer.parseInt(time.substring(0, 2)), Integer.parseInt(time.substring(2, 4)),
                Integer.parseInt(time.substring(4, 6)));
            return c;
        } catch (RuntimeException e) {
            return null;
        }
    }
}
