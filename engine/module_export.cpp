// The loadable module is kelvorin_core linked whole; this file only gives the
// shared-library target a source of its own.
