// zmaeventd: the event-log daemon. It takes no options and stays in the foreground.
#include "eventd.h"

int main() { return evd_main(); }
