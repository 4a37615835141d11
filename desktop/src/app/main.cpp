/*
 * Hands the arguments unchanged to process_main, which never returns.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) {
    vantle::app::process_main(argc, argv);
}
