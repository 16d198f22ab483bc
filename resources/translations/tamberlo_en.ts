<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>tamberlo::shell::LoopRecorderRow</name>
    <message numerus="yes">
        <source>Record %n seconds from the camera after a %1-second countdown, into Up Next and the saved cards. Cut or Fade to put the loop on air.</source>
        <translation>
            <numerusform>Record %n second from the camera after a %1-second countdown, into Up Next and the saved cards. Cut or Fade to put the loop on air.</numerusform>
            <numerusform>Record %n seconds from the camera after a %1-second countdown, into Up Next and the saved cards. Cut or Fade to put the loop on air.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tamberlo::shell::MainWindow</name>
    <message numerus="yes">
        <source>%n application(s) show the Tamberlo camera now.</source>
        <translation>
            <numerusform>%n application shows the Tamberlo camera now.</numerusform>
            <numerusform>%n applications show the Tamberlo camera now.</numerusform>
        </translation>
    </message>
</context>
</TS>
