<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>velmor::app::Prefs</name>
    <message>
        <source>Real time</source>
        <translation>Echtzeit</translation>
    </message>
    <message>
        <source>Back up changed files &amp;continuously</source>
        <translation>Geänderte Dateien &amp;fortlaufend sichern</translation>
    </message>
</context>
</TS>
