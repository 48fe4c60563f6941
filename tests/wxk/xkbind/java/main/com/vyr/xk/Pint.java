package com.vyr.xk;

/** An int holder that the natives read and write. */
public class Pint {
    public int x;
    public Pint() {}
    public Pint(int x) { this.x = x; }
}
