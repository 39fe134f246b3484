// Option parsing; filled in by the options work.
