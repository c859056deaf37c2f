// STAND-IN until this screen family lands: every screen here but the
// start-up picture ScrJ7 shows ScrX().
#include "screens/screen.h"
#include "screens/screens.h"
#include "texts/msg.h"
#include "widgets/grutil.h"
#include "texts/msg.h"
#include "widgets/grutil.h"

namespace hmi {

void ScrB10() {
    ScrX();
}
void ScrD10() {
    ScrX();
}
void ScrJ1() {
    ScrX();
}
void ScrJ2() {
    ScrX();
}
void ScrJ3() {
    ScrX();
}
void ScrJ4() {
    ScrX();
}
void ScrJ5() {
    ScrX();
}
// The start-up picture: the logo, the banner in the message line and the
// full-screen help of group 0, item 0.
void ScrJ7() {
    LogoWin();
    Msg(253, 0);
    FSHelp(0, 0);
}

} // namespace hmi
