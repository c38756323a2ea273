// The shared library is linked from every object of the internal library; this unit
// only gives the target a source of its own.
