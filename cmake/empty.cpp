// Keeps a library target valid while it has no modules of its own yet.
