// Gives the screens' tests a library to carry their shared precompiled header.
