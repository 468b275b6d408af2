/*
 * Passes the command line to KestrinoMain and returns its status.
 */
#include "driver/kestrino_main.h"

int main(int argc, char** argv) { return kestrino::KestrinoMain(argc, argv); }
