#include "quor_app/entry.hpp"

int main(int argc, char** argv) { return quor_app::main(argc, argv); }
