// zrvyelmo, the array configuration tool: one mode per run, chosen on the command line.
#include "app/command_line_application.h"

int main(int argc, char **argv) {
  RunLinuxCommandLineApplication application;
  return application.run(argc, argv);
}
