// Placeholder until the POSIX file layer lands.
