// The page's own words, in English and Japanese. The HTML holds the
// English ones that show before the script runs; html holds what stands in
// for them.
const words = {
    en: {
        done: (count) => "All " + count + " images were made. Save them below.",
        stopped: "The run stopped, as the program says above.",
        someMade: " Only the images below were completed.",
        noneMade: " No image was completed.",
        used: (names) =>
            names.length > 0
                ? " The run used " + list(names.map((n) => "\u201c" + n + "\u201d"), "and") + "."
                : " The run used none of the files chosen.",
        sums: (crc, sha1) => "CRC-32 " + crc + (sha1 ? ", SHA-1 " + sha1 : ""),
        matches: (roms) => "The same CRC-32 and size as MAME's " + list(roms, "and") + ".",
        noMatch: "None of MAME's ROMs for the FM-7 and the machines like it has this CRC-32 and size.",
        set: (machine) =>
            ": the four images in one file, as MAME takes them from its ROM folder" +
            (machine ? " as its set for the " + machine + "." : "."),
        noSet: (zip) =>
            " These images are not the ROMs of any one set that MAME knows: it will call " + zip + " bad, " +
            "with wrong checksums or images not found.",
        failed: (error) => "The program failed: " + error,
        cannotStart: (error) =>
            "This browser cannot run the program (" + error + "). Open this page in another browser, " +
            "or in a newer version of this one.",
        noFile: (names) => "No file was chosen. Choose " + list(names, "and") + ".",
        twice: (a, b, name) =>
            "\u201c" + a + "\u201d and \u201c" + b + "\u201d are both " + name + ": choose only one of them.",
        folder: (name) => "\u201c" + name + "\u201d is a folder. Choose or drop the dumps themselves.",
        unreadable: (name) => "\u201c" + name + "\u201d cannot be read. Choose it again, or copy it and choose the copy.",
    },
    ja: {
        html: {
            intro: (names) =>
                "このページは、ROM のダンプ " + list(names, "、") +
                " から FM-7、FM-NEW7 または FM-8 の ROM イメージを、このブラウザーの中で切り出します。" +
                "ファイルがこのコンピューターの外に送られることはありません。",
            choose: "ダンプを選ぶ（複数のファイルをまとめて選べます）：",
            drop: "このページのどこかにドロップしても構いません。",
            report: "プログラムの表示",
            saveAll: "すべてのイメージを保存",
        },
        done: (count) => count + " つのイメージをすべて作りました。下から保存してください。",
        stopped: "処理は途中で止まりました。理由は上のプログラムの表示のとおりです。",
        someMade: "完成したのは下のイメージだけです。",
        noneMade: "完成したイメージはありません。",
        used: (names) =>
            names.length > 0
                ? "使ったファイルは" + list(names.map((n) => "「" + n + "」"), "、") + "です。"
                : "選ばれたファイルはどれも使いませんでした。",
        sums: (crc, sha1) => "CRC-32 " + crc + (sha1 ? "、SHA-1 " + sha1 : ""),
        matches: (roms) => "CRC-32 とサイズが MAME の " + list(roms, "、") + " と同じです。",
        noMatch: "MAME が持つ FM-7 とその仲間の機種の ROM に、この CRC-32 とサイズのものはありません。",
        set: (machine) =>
            "：4 つのイメージを 1 つにまとめたファイルです。MAME は ROM フォルダにあるこの形のものを" +
            (machine ? " " + machine + " のセットとして" : "") + "読み込みます。",
        noSet: (zip) =>
            "ただし、これらのイメージは MAME が知っているどのセットの ROM とも一致しません。" +
            "MAME は " + zip + " を bad とし、チェックサムの違いか、イメージが見つからないことを報告します。",
        failed: (error) => "プログラムが異常終了しました：" + error,
        cannotStart: (error) =>
            "このブラウザーではプログラムを動かせません（" + error + "）。" +
            "別のブラウザーか、このブラウザーの新しい版でこのページを開いてください。",
        noFile: (names) => "ファイルが選ばれていません。" + list(names, "、") + " を選んでください。",
        twice: (a, b, name) =>
            "「" + a + "」と「" + b + "」はどちらも " + name + " です。どちらか一方だけを選んでください。",
        folder: (name) => "「" + name + "」はフォルダです。ダンプのファイルそのものを選ぶか、ドロップしてください。",
        unreadable: (name) => "「" + name + "」を読めませんでした。もう一度選ぶか、コピーを取ってから選んでください。",
    },
};

function list(names, and) {
    if (and === "、" || names.length < 2)
        return names.join("、");
    return names.slice(0, -1).join(", ") + " " + and + " " + names[names.length - 1];
}


// The browser's first choice of language, where it is Japanese.
function language() {
    const first = (navigator.languages && navigator.languages[0]) || navigator.language || "";
    return /^ja(-|$)/i.test(first) ? "ja" : "en";
}
