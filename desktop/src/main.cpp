/*
 * Passes the process arguments on unchanged to the entry module.
 */
#include "entry.hpp"

int main(int argc, char** argv) {
    vantle::entry::process_main(argc, argv);
}
