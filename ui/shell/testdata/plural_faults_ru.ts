<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="ru">
<context>
    <name>Faults</name>
    <message numerus="yes">
        <source>%n запись</source>
        <translation>
            <numerusform>%n запись</numerusform>
            <numerusform>%n записи</numerusform>
            <numerusform>%n записей</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n файл</source>
        <translation>
            <numerusform>%n файл</numerusform>
            <numerusform>%n файла</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n папка</source>
        <translation>
            <numerusform>%n папка</numerusform>
            <numerusform></numerusform>
            <numerusform>%n папок</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n строка из %1</source>
        <translation>
            <numerusform>%n строка из %1</numerusform>
            <numerusform>%n строки</numerusform>
            <numerusform>%n строк из %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n ключ </source>
        <translation>
            <numerusform>%n ключ </numerusform>
            <numerusform>%n ключа</numerusform>
            <numerusform>%n ключей </numerusform>
        </translation>
    </message>
    <message>
        <source>Найдено %n</source>
        <translation>Найдено %n</translation>
    </message>
</context>
</TS>
