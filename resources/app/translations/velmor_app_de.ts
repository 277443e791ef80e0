<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>velmor::app::Prefs</name>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>%@ will notify your backup as ‘Failure’ if the number of files failed for backup is more than  %d%% of the total files backed up.</source>
        <translation>%@ meldet Ihre Sicherung als „Fehlgeschlagen“, wenn die Anzahl der nicht gesicherten Dateien mehr als %d%% aller gesicherten Dateien beträgt.</translation>
    </message>
    <message>
        <source>&amp;Full path</source>
        <translation>&amp;Vollständiger Pfad</translation>
    </message>
    <message>
        <source>&amp;Partial name</source>
        <translation>&amp;Teilname</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Speichern</translation>
    </message>
    <message>
        <source>&amp;Throttle value</source>
        <translation>&amp;Drosselwert</translation>
    </message>
    <message>
        <source>10 Minutes</source>
        <translation>10 Minuten</translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <source>60 Minutes</source>
        <translation>60 Minuten</translation>
    </message>
    <message>
        <source>Add a name (Alt+N)</source>
        <translation>Namen hinzufügen (Alt+N)</translation>
    </message>
    <message>
        <source>Add files and folders (Alt+A)</source>
        <translation>Dateien und Ordner hinzufügen (Alt+A)</translation>
    </message>
    <message>
        <source>Add the backup folders of these drives to your backup:</source>
        <translation>Die Sicherungsordner dieser Laufwerke zu Ihrer Sicherung hinzufügen:</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Erweitert</translation>
    </message>
    <message>
        <source>Alert me when no scheduled backup succeeded for</source>
        <translation>Mich warnen, wenn keine geplante Sicherung gelungen ist seit</translation>
    </message>
    <message>
        <source>at</source>
        <translation>um</translation>
    </message>
    <message>
        <source>Back up changed files &amp;continuously</source>
        <translation>Geänderte Dateien &amp;fortlaufend sichern</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and save exclude settings. Click 'No' otherwise.</source>
        <translation>Eine Sicherung läuft. Klicken Sie auf „Ja“, um die laufende Sicherung neu zu starten und die Ausschlüsse zu speichern. Klicken Sie sonst auf „Nein“.</translation>
    </message>
    <message>
        <source>Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup, click 'No' otherwise.</source>
        <translation>Eine Sicherung läuft. Klicken Sie auf „Ja“, um die laufende Sicherung neu zu starten, sonst auf „Nein“.</translation>
    </message>
    <message>
        <source>Backup location on your Dunmeer account</source>
        <translation>Sicherungsort in Ihrem Dunmeer-Konto</translation>
    </message>
    <message>
        <source>Backup set verification</source>
        <translation>Prüfung des Sicherungssatzes</translation>
    </message>
    <message>
        <source>Bandwidth</source>
        <translation>Bandbreite</translation>
    </message>
    <message>
        <source>Bandwidth throttle</source>
        <translation>Bandbreitendrosselung</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Choose files and folders to exclude</source>
        <translation>Auszuschließende Dateien und Ordner wählen</translation>
    </message>
    <message>
        <source>Computer name</source>
        <translation>Computername</translation>
    </message>
    <message>
        <source>Continuous backup</source>
        <translation>Fortlaufende Sicherung</translation>
    </message>
    <message>
        <source>Continuous backup backs up the files you change as you work, at the interval you choose.</source>
        <translation>Die fortlaufende Sicherung sichert die Dateien, die Sie bei der Arbeit ändern, im gewählten Abstand.</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Tage</translation>
    </message>
    <message>
        <source>days</source>
        <translation>Tagen</translation>
    </message>
    <message>
        <source>e&amp;very</source>
        <translation>&amp;alle</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>Every %1 days, when more than %2 % of the files changed</source>
        <translation>Alle %1 Tage, wenn sich mehr als %2 % der Dateien geändert haben</translation>
    </message>
    <message>
        <source>Exclude hidden files and folders</source>
        <translation>Versteckte Dateien und Ordner ausschließen</translation>
    </message>
    <message>
        <source>Exclusions</source>
        <translation>Ausschlüsse</translation>
    </message>
    <message>
        <source>French</source>
        <translation>Französisch</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Gesperrt</translation>
    </message>
    <message>
        <source>Mac in use</source>
        <translation>Mac in Benutzung</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>Minuten</translation>
    </message>
    <message>
        <source>not in use</source>
        <translation>nicht in Benutzung</translation>
    </message>
    <message>
        <source>Notify me of software updates</source>
        <translation>Mich über Software-Aktualisierungen informieren</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>On selecting this option, %@ will notify your backup as ‘Failure’ if the number of files missing for backup is more than  %d%% of the total files backed up.</source>
        <translation>Mit dieser Option meldet %@ Ihre Sicherung als „Fehlgeschlagen“, wenn die Anzahl der fehlenden Dateien mehr als %d%% aller gesicherten Dateien beträgt.</translation>
    </message>
    <message>
        <source>Or</source>
        <translation>Oder</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Pfad</translation>
    </message>
    <message>
        <source>Periodic cleanup</source>
        <translation>Regelmäßige Bereinigung</translation>
    </message>
    <message>
        <source>Power off the computer after a scheduled job</source>
        <translation>Computer nach einem geplanten Auftrag ausschalten</translation>
    </message>
    <message>
        <source>Real time</source>
        <translation>Echtzeit</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this are missing:</source>
        <translation>Sicherung als fehlgeschlagen melden, wenn mehr Dateien als dieser Anteil fehlen:</translation>
    </message>
    <message>
        <source>Report a backup as failed when more files than this failed:</source>
        <translation>Sicherung als fehlgeschlagen melden, wenn mehr Dateien als dieser Anteil fehlschlagen:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Show hidden files</source>
        <translation>Versteckte Dateien anzeigen</translation>
    </message>
    <message>
        <source>Spanish</source>
        <translation>Spanisch</translation>
    </message>
    <message>
        <source>Start the %@ tray icon on system startup</source>
        <translation>Das %@-Symbol im Infobereich beim Systemstart starten</translation>
    </message>
    <message>
        <source>Start the backup after</source>
        <translation>Sicherung starten nach</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Stop scheduled backups when the battery is below</source>
        <translation>Geplante Sicherungen anhalten, wenn der Akku unter</translation>
    </message>
    <message>
        <source>The scheduled backup will automatically stop when battery is %@ percent</source>
        <translation>Die geplante Sicherung hält automatisch an, wenn der Akku bei %@ Prozent ist</translation>
    </message>
    <message>
        <source>There are no backup drives</source>
        <translation>Keine Sicherungslaufwerke vorhanden</translation>
    </message>
    <message>
        <source>This computer name cannot be used.</source>
        <translation>Dieser Computername kann nicht verwendet werden.</translation>
    </message>
    <message>
        <source>This option has been locked by Administrator. Contact your Administrator to unlock it.</source>
        <translation>Diese Option wurde vom Administrator gesperrt. Wenden Sie sich zum Entsperren an Ihren Administrator.</translation>
    </message>
    <message>
        <source>This option helps you to set %@ to work if your computer connect through a proxy.</source>
        <translation>Mit dieser Option richten Sie %@ ein, wenn Ihr Computer über einen Proxy verbunden ist.</translation>
    </message>
    <message>
        <source>Backup drive</source>
        <translation>Sicherungslaufwerk</translation>
    </message>
    <message>
        <source>Upload multiple file chunks</source>
        <translation>Mehrere Dateiteile gleichzeitig hochladen</translation>
    </message>
    <message>
        <source>Use a different limit while the computer is not in use</source>
        <translation>Eine andere Grenze verwenden, während der Computer nicht benutzt wird</translation>
    </message>
    <message>
        <source>Use a monochrome tray icon</source>
        <translation>Einfarbiges Symbol im Infobereich verwenden</translation>
    </message>
    <message>
        <source>Verify the backup set every</source>
        <translation>Sicherungssatz prüfen alle</translation>
    </message>
    <message>
        <source>Wake the computer from sleep for scheduled jobs</source>
        <translation>Computer für geplante Aufträge aus dem Ruhezustand wecken</translation>
    </message>
    <message>
        <source>You are changing the application language to %@. The %@ application will restart automatically to apply the changes. Do you want to proceed?</source>
        <translation>Sie ändern die Sprache der Anwendung zu %@. Die Anwendung %@ startet automatisch neu, um die Änderungen zu übernehmen. Möchten Sie fortfahren?</translation>
    </message>
</context>
</TS>
